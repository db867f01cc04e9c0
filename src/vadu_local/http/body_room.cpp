/*
 * Shares a bounded number of bytes among request bodies, for whichever threads ask. take() counts
 * a share under mutex_, and give_back() uncounts it and at once grants the waiters that now fit. A
 * body refused by try_take() can queue with wait() and leave with cancel(). Callbacks run only
 * once the mutex is released, their shares already counted.
 */
#include "vadu_local/http/body_room.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

#include "vadu_local/http/incoming_body.hpp"

namespace zorv::vadu {

std::size_t BodyRoom::least_limit_for(std::size_t max_body_bytes) {
    // For 32 MiB, 33554432 + 4793490 gives 38347922; an eighth of that is 4793490, which leaves
    // exactly 33554432 for large shares.
    std::size_t limit = max_body_bytes + max_body_bytes / 7;
    while (limit - limit / 8 < max_body_bytes) ++limit;
    return limit;
}

BodyRoom::BodyRoom(std::size_t limit, std::size_t max_body_bytes)
    : limit_(limit), large_limit_(limit - limit / 8) {
    // A body above the large limit would never fit, and would block those queued behind it for
    // good.
    if (limit < least_limit_for(max_body_bytes))
        throw std::invalid_argument("the room for bodies is too small for the largest body");
}

BodyRoom::~BodyRoom() {
    assert(held_ == 0 && "a share of the room outlived it");
}

bool BodyRoom::is_short(std::size_t bytes) {
    return bytes <= kShortCheckBytes;
}

bool BodyRoom::may_take(std::size_t bytes) const {
    if (held_ + bytes > limit_) return false;
    return is_short(bytes) || large_held_ + bytes <= large_limit_;
}

std::deque<BodyRoom::Waiter>& BodyRoom::queue_for(std::size_t bytes) {
    return is_short(bytes) ? short_waiting_ : large_waiting_;
}

BodyRoom::Held BodyRoom::take(std::size_t bytes) {
    held_ += bytes;
    if (!is_short(bytes)) large_held_ += bytes;
    return Held(this, bytes);
}

std::optional<BodyRoom::Held> BodyRoom::try_take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    // Waiters of the same class go first even when this body would fit; the other class's queue
    // does not hold it back.
    if (!queue_for(bytes).empty() || !may_take(bytes)) return std::nullopt;
    return take(bytes);
}

BodyRoom::Ticket BodyRoom::wait(std::size_t bytes, Granted granted) {
    Held held;
    Ticket ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = next_ticket_++;
        auto& queue = queue_for(bytes);
        if (!queue.empty() || !may_take(bytes)) {
            queue.push_back({ticket, bytes, std::move(granted)});
            return ticket;
        }
        // Room freed since try_take.
        held = take(bytes);
    }
    // Runs on the caller's thread before wait() returns, so before the caller has its ticket.
    granted(std::move(held));
    return ticket;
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
            // A waiter not found may still have its callback to come: grants leave the queue under
            // the lock and are called after it.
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

void BodyRoom::give_back(std::size_t bytes) {
    Grants grants;
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        if (!is_short(bytes)) large_held_ -= bytes;
        grant_waiting(grants);
    }
    hand_over(grants);
}

void BodyRoom::grant_waiting(Grants& grants) {
    // Short bodies first: they leave room to each other before the large.
    for (auto* queue : {&short_waiting_, &large_waiting_}) {
        while (!queue->empty()) {
            Waiter& waiter = queue->front();
            // Stops at the first that does not fit, even if a later one would, so smaller bodies
            // never overtake a bigger one of their class.
            if (!may_take(waiter.bytes)) break;
            grants.emplace_back(std::move(waiter.granted), take(waiter.bytes));
            queue->pop_front();
        }
    }
}

void BodyRoom::hand_over(Grants& grants) {
    for (auto& [granted, held] : grants) granted(std::move(held));
}

}  // namespace zorv::vadu
