#include "vadu_local/body_room.hpp"

#include <algorithm>
#include <utility>

#include "vadu_local/request_checks.hpp"

namespace zorv::vadu {

BodyRoom::Held::Held(Held&& other) noexcept
    : room_(std::exchange(other.room_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      large_(other.large_) {}

BodyRoom::Held& BodyRoom::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        give_back();
        room_ = std::exchange(other.room_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        large_ = other.large_;
    }
    return *this;
}

BodyRoom::Held::~Held() {
    give_back();
}

void BodyRoom::Held::keep(std::size_t bytes) {
    if (!room_ || bytes >= bytes_) return;
    // The share given back is counted as a body of its own, so the large
    // bodies held are still counted once, by the share kept.
    const std::size_t freed = bytes_ - bytes;
    bytes_ = bytes;
    room_->give_back(freed, false);
}

void BodyRoom::Held::give_back() {
    if (!room_) return;
    room_->give_back(bytes_, large_);
    room_ = nullptr;
    bytes_ = 0;
}

BodyRoom::BodyRoom(std::size_t limit) : limit_(limit) {}

bool BodyRoom::is_large(std::size_t bytes) const {
    return bytes > RequestChecks::kShortCheckBytes;
}

bool BodyRoom::fits(std::size_t bytes) const {
    if (!is_large(bytes)) return held_ + bytes <= limit_;
    return large_bodies_ == 0 || held_ + bytes <= limit_ - limit_ / 8;
}

std::optional<BodyRoom::Held> BodyRoom::try_take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    const bool large = is_large(bytes);
    // Those waiting came first.
    if (!(large ? large_waiting_ : short_waiting_).empty() || !fits(bytes)) return std::nullopt;
    held_ += bytes;
    large_bodies_ += large;
    return Held(this, bytes, large);
}

BodyRoom::Ticket BodyRoom::wait(std::size_t bytes, Granted granted) {
    Held held;
    Ticket ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = next_ticket_++;
        const bool large = is_large(bytes);
        auto& queue = large ? large_waiting_ : short_waiting_;
        if (!queue.empty() || !fits(bytes)) {
            queue.push_back(Waiter{ticket, bytes, std::move(granted)});
            return ticket;
        }
        // Room freed since try_take.
        held_ += bytes;
        large_bodies_ += large;
        held = Held(this, bytes, large);
    }
    granted(std::move(held));
    return ticket;
}

bool BodyRoom::cancel(Ticket ticket) {
    std::lock_guard lock(mutex_);
    for (auto* queue : {&short_waiting_, &large_waiting_}) {
        auto it = std::find_if(queue->begin(), queue->end(),
                               [ticket](const Waiter& waiter) { return waiter.ticket == ticket; });
        if (it != queue->end()) {
            queue->erase(it);
            return true;
        }
    }
    return false;
}

void BodyRoom::give_back(std::size_t bytes, bool large) {
    std::vector<std::pair<Granted, Held>> grants;
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        large_bodies_ -= large;
        // Short bodies first: they leave room to each other before the large.
        for (auto* queue : {&short_waiting_, &large_waiting_}) {
            while (!queue->empty() && fits(queue->front().bytes)) {
                Waiter& waiter = queue->front();
                const bool waiter_large = is_large(waiter.bytes);
                held_ += waiter.bytes;
                large_bodies_ += waiter_large;
                grants.emplace_back(std::move(waiter.granted),
                                    Held(this, waiter.bytes, waiter_large));
                queue->pop_front();
            }
        }
    }
    for (auto& [granted, held] : grants) granted(std::move(held));
}

}  // namespace zorv::vadu
