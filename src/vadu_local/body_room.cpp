/*
 * Books shares of a byte budget under one mutex and queues the requests that find no room.
 * try_take and wait test a request with may_go and book it with take; the Held they yield returns
 * its bytes through give_back, or fixes its size through stop_growing. Both of those, and a cancel
 * that finds its ticket, run grant_waiting, which books shares for waiters under the lock, then
 * hand_over, which calls the waiters once it is released.
 */
#include "vadu_local/body_room.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

#include "vadu_local/request_checks.hpp"

namespace zorv::vadu {

BodyRoom::Held::Held(Held&& other) noexcept
    : room_(std::exchange(other.room_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      size_(other.size_),
      body_(std::exchange(other.body_, 0)) {}

BodyRoom::Held& BodyRoom::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        give_back();
        room_ = std::exchange(other.room_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        size_ = other.size_;
        body_ = std::exchange(other.body_, 0);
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
    assert(room_ == more.room_ && body_ != 0 && body_ == more.body_);
    // take has already counted these bytes in the room, so only the share's own figure changes;
    // clearing more.room_ keeps its destructor from giving them back.
    bytes_ += std::exchange(more.bytes_, 0);
    more.room_ = nullptr;
}

void BodyRoom::Held::stop_growing(std::size_t bytes) {
    if (!room_ || body_ == 0) return;
    // Giving back the whole share erases the body's entry in growing_, which the room's
    // stop_growing below must still find.
    if (bytes == 0) {
        give_back();
        return;
    }
    bytes = std::min(bytes, bytes_);
    // The surplus goes back while the share still counts as growing, so that the body's entry
    // equals bytes_ when the room's stop_growing checks it. With 100 held and 70 kept, 30 go back
    // and the entry stands at 70.
    room_->give_back(bytes_ - bytes, size_, body_);
    bytes_ = bytes;
    room_->stop_growing(bytes_, std::exchange(body_, 0));
}

void BodyRoom::Held::give_back() {
    if (!room_) return;
    room_->give_back(bytes_, size_, body_);
    room_ = nullptr;
    bytes_ = 0;
    body_ = 0;
}

BodyRoom::Ask BodyRoom::Ask::known_length(std::size_t body_bytes) {
    return {body_bytes, body_bytes > RequestChecks::kShortCheckBytes ? Size::Large : Size::Short};
}

std::size_t BodyRoom::least_limit_for(std::size_t max_body_bytes) {
    // What is left beside the reserve must hold the largest body: for 1000 bytes, 1000 + 142 =
    // 1142, whose eighth is 142, leaving exactly 1000.
    std::size_t limit = max_body_bytes + max_body_bytes / 7;
    while (limit - limit / 8 < max_body_bytes) ++limit;
    return limit;
}

BodyRoom::BodyRoom(std::size_t limit, std::size_t max_body_bytes)
    : limit_(limit), large_limit_(limit - limit / 8), max_body_bytes_(max_body_bytes) {
    if (limit < least_limit_for(max_body_bytes))
        throw std::invalid_argument("the room for bodies is too small for the largest body");
}

BodyRoom::~BodyRoom() {
    assert(held_ == 0 && growing_.empty() && "a share of the room outlived it");
}

bool BodyRoom::may_take(std::size_t bytes, Size size, bool grows, std::uint64_t body) const {
    if (held_ + bytes > limit_) return false;
    if (size == Size::Short) return true;
    if (large_held_ + bytes > large_limit_) return false;
    if (!grows || growing_.empty()) return true;
    // The oldest growing body may always grow to the largest body: the
    // others grow only within what the large room leaves beside that.
    const auto& [oldest, oldest_holds] = *growing_.begin();
    if (body == oldest) return true;
    // With a large room of 70, a largest body of 40, the oldest holding 10 and the younger ones
    // 20, a younger one may take 10 more (30 - 10 + 10 + 40 = 70) but not 11.
    return growing_held_ - oldest_holds + bytes + max_body_bytes_ <= large_limit_;
}

bool BodyRoom::may_go(const Waiter& asked) const {
    if (asked.size == Size::Short) {
        if (!short_waiting_.empty()) return false;
    } else if (asked.body == 0) {
        // The first share of a chunked body has no number yet, so it waits its turn among the
        // bodies of known length.
        if (!large_waiting_.empty()) return false;
    } else {
        // A growing share goes after the older bodies' growing shares only.
        for (const Waiter& waiter : large_waiting_) {
            if (waiter.body == 0 || waiter.body > asked.body) break;
            return false;
        }
    }
    return may_take(asked.bytes, asked.size, asked.grows, asked.body);
}

BodyRoom::Held BodyRoom::take(std::size_t bytes, Size size, bool grows, std::uint64_t body) {
    held_ += bytes;
    if (size == Size::Large) large_held_ += bytes;
    if (grows) {
        // Numbers start at 1, as 0 means no growing body, and only rise, so the first key of
        // growing_ is the oldest.
        if (body == 0) body = next_body_++;
        growing_[body] += bytes;
        growing_held_ += bytes;
    }
    return Held(this, bytes, size, body);
}

std::optional<BodyRoom::Held> BodyRoom::try_take(const Ask& ask) {
    const Waiter asked{0, ask.bytes, ask.size, ask.grows, ask.of ? ask.of->body_ : 0, nullptr};
    std::lock_guard lock(mutex_);
    if (!may_go(asked)) return std::nullopt;
    return take(asked.bytes, asked.size, asked.grows, asked.body);
}

BodyRoom::Ticket BodyRoom::wait(const Ask& ask, Granted granted) {
    Waiter waiter{
        0, ask.bytes, ask.size, ask.grows, ask.of ? ask.of->body_ : 0, std::move(granted)};
    Held held;
    {
        std::lock_guard lock(mutex_);
        waiter.ticket = next_ticket_++;
        if (!may_go(waiter)) {
            const Ticket ticket = waiter.ticket;
            if (waiter.size == Size::Short) {
                short_waiting_.push_back(std::move(waiter));
            } else {
                auto before = large_waiting_.end();
                if (waiter.body != 0) {
                    before = std::find_if(
                        large_waiting_.begin(), large_waiting_.end(),
                        [&](const Waiter& w) { return w.body == 0 || w.body > waiter.body; });
                }
                large_waiting_.insert(before, std::move(waiter));
            }
            return ticket;
        }
        // Room freed since try_take.
        held = take(waiter.bytes, waiter.size, waiter.grows, waiter.body);
    }
    // Runs on the caller's own thread before wait returns, so the callback cannot count on the
    // caller knowing the ticket yet.
    waiter.granted(std::move(held));
    return waiter.ticket;
}

bool BodyRoom::cancel(Ticket ticket) {
    Grants grants;
    bool cancelled = false;
    {
        std::lock_guard lock(mutex_);
        for (auto* queue : {&short_waiting_, &large_waiting_}) {
            auto it = std::find_if(queue->begin(), queue->end(), [ticket](const Waiter& waiter) {
                return waiter.ticket == ticket;
            });
            if (it != queue->end()) {
                queue->erase(it);
                cancelled = true;
                break;
            }
        }
        // Those it stood before may go now.
        if (cancelled) grant_waiting(grants);
    }
    hand_over(grants);
    return cancelled;
}

bool BodyRoom::someone_waits() {
    std::lock_guard lock(mutex_);
    return !short_waiting_.empty() || !large_waiting_.empty();
}

void BodyRoom::give_back(std::size_t bytes, Size size, std::uint64_t body) {
    Grants grants;
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        if (size == Size::Large) large_held_ -= bytes;
        if (body != 0) {
            auto it = growing_.find(body);
            assert(it != growing_.end() && it->second >= bytes);
            growing_held_ -= bytes;
            if ((it->second -= bytes) == 0) growing_.erase(it);
        }
        grant_waiting(grants);
    }
    hand_over(grants);
}

void BodyRoom::stop_growing(std::size_t bytes, std::uint64_t body) {
    Grants grants;
    {
        std::lock_guard lock(mutex_);
        auto it = growing_.find(body);
        assert(it != growing_.end() && it->second == bytes);
        (void)bytes;
        // No byte is freed here, but the growing sum falls and another body may become the oldest,
        // either of which can let a waiting growing share go.
        growing_held_ -= it->second;
        growing_.erase(it);
        grant_waiting(grants);
    }
    hand_over(grants);
}

void BodyRoom::grant_waiting(Grants& grants) {
    // Short bodies first: they leave room to each other before the large.
    for (auto* queue : {&short_waiting_, &large_waiting_}) {
        while (!queue->empty()) {
            Waiter& waiter = queue->front();
            // The first waiter that does not fit stops its queue, even if a smaller one behind it
            // would fit, so a big request is not passed over again and again.
            if (!may_take(waiter.bytes, waiter.size, waiter.grows, waiter.body)) break;
            grants.emplace_back(std::move(waiter.granted),
                                take(waiter.bytes, waiter.size, waiter.grows, waiter.body));
            queue->pop_front();
        }
    }
}

void BodyRoom::hand_over(Grants& grants) {
    // The mutex must be free here: a callback that drops its share comes back through give_back,
    // which locks it again.
    for (auto& [granted, held] : grants) granted(std::move(held));
}

}  // namespace zorv::vadu
