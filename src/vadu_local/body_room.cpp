#include "vadu_local/body_room.hpp"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "vadu_local/request_checks.hpp"

namespace zorv::vadu {

BodyRoom::Held::Held(Held&& other) noexcept
    : room_(std::exchange(other.room_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      size_(other.size_) {}

BodyRoom::Held& BodyRoom::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        give_back();
        room_ = std::exchange(other.room_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        size_ = other.size_;
    }
    return *this;
}

BodyRoom::Held::~Held() {
    give_back();
}

void BodyRoom::Held::absorb(Held more) {
    if (!more.room_) return;
    if (!room_) {
        *this = std::move(more);
        return;
    }
    assert(room_ == more.room_ && size_ == Size::Large && more.size_ == Size::Large);
    bytes_ += std::exchange(more.bytes_, 0);
    more.room_ = nullptr;
}

void BodyRoom::Held::keep(std::size_t bytes) {
    if (!room_ || bytes >= bytes_) return;
    const std::size_t freed = bytes_ - bytes;
    bytes_ = bytes;
    room_->give_back(freed, size_);
}

void BodyRoom::Held::give_back() {
    if (!room_) return;
    room_->give_back(bytes_, size_);
    room_ = nullptr;
    bytes_ = 0;
}

BodyRoom::Size BodyRoom::size_of(std::size_t body_bytes) {
    return body_bytes > RequestChecks::kShortCheckBytes ? Size::Large : Size::Short;
}

std::size_t BodyRoom::least_limit_for(std::size_t max_body_bytes) {
    std::size_t limit = max_body_bytes + max_body_bytes / 7;
    while (limit - limit / 8 < max_body_bytes) ++limit;
    return limit;
}

BodyRoom::BodyRoom(std::size_t limit) : limit_(limit), large_limit_(limit - limit / 8) {}

bool BodyRoom::fits(std::size_t bytes, Size size) const {
    if (held_ + bytes > limit_) return false;
    return size == Size::Short || large_held_ + bytes <= large_limit_;
}

bool BodyRoom::may_go(std::size_t bytes, Size size, bool growing) const {
    // Those waiting came first; a growing body goes before the large bodies
    // not yet begun, never before another growing one.
    if (size == Size::Short) {
        if (!short_waiting_.empty()) return false;
    } else if (!large_waiting_.empty() && (!growing || large_waiting_.front().growing)) {
        return false;
    }
    return fits(bytes, size);
}

BodyRoom::Held BodyRoom::take(std::size_t bytes, Size size) {
    held_ += bytes;
    if (size == Size::Large) large_held_ += bytes;
    return Held(this, bytes, size);
}

std::optional<BodyRoom::Held> BodyRoom::try_take(std::size_t bytes, Size size, bool growing) {
    std::lock_guard lock(mutex_);
    if (!may_go(bytes, size, growing)) return std::nullopt;
    return take(bytes, size);
}

BodyRoom::Ticket BodyRoom::wait(std::size_t bytes, Size size, bool growing, Granted granted) {
    Held held;
    Ticket ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = next_ticket_++;
        if (!may_go(bytes, size, growing)) {
            Waiter waiter{ticket, bytes, growing, std::move(granted)};
            if (size == Size::Short) {
                short_waiting_.push_back(std::move(waiter));
            } else {
                auto before = growing ? std::find_if(large_waiting_.begin(), large_waiting_.end(),
                                                     [](const Waiter& w) { return !w.growing; })
                                      : large_waiting_.end();
                large_waiting_.insert(before, std::move(waiter));
            }
            return ticket;
        }
        // Room freed since try_take.
        held = take(bytes, size);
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

void BodyRoom::give_back(std::size_t bytes, Size size) {
    std::vector<std::pair<Granted, Held>> grants;
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        if (size == Size::Large) large_held_ -= bytes;
        // Short bodies first: they leave room to each other before the large.
        for (Size kind : {Size::Short, Size::Large}) {
            auto& queue = kind == Size::Short ? short_waiting_ : large_waiting_;
            while (!queue.empty() && fits(queue.front().bytes, kind)) {
                Waiter& waiter = queue.front();
                grants.emplace_back(std::move(waiter.granted), take(waiter.bytes, kind));
                queue.pop_front();
            }
        }
    }
    for (auto& [granted, held] : grants) granted(std::move(held));
}

}  // namespace zorv::vadu
