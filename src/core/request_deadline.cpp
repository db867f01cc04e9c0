/*
 * Keeps a thread-local pointer to the outermost open scope, through which the static calls reach
 * its deadline and spent flag. An inner scope leaves the pointer alone, so its own start is never
 * used.
 */
#include "core/request_deadline.hpp"

#include <algorithm>
#include <cassert>

namespace zorv {

RequestDeadline*& RequestDeadline::open_on_this_thread() {
    thread_local RequestDeadline* open = nullptr;
    return open;
}

RequestDeadline::RequestDeadline(std::optional<Clock::time_point> start) : start_(start) {
    RequestDeadline*& open = open_on_this_thread();
    if (open != nullptr) return;
    open = this;
    owner_ = true;
}

// Only the scope that set the pointer clears it, so closing an inner one leaves the outer request
// open.
RequestDeadline::~RequestDeadline() {
    assert(thread_ == std::this_thread::get_id());
    if (owner_) open_on_this_thread() = nullptr;
}

std::optional<std::chrono::milliseconds> RequestDeadline::next_call_limit(
    std::chrono::milliseconds call_limit) {
    RequestDeadline* open = open_on_this_thread();
    if (open == nullptr) return call_limit;
    return open->limit_at(call_limit, Clock::now());
}

RequestDeadline::Clock::time_point RequestDeadline::cutoff() {
    const RequestDeadline* open = open_on_this_thread();
    return open != nullptr ? open->deadline_ : Clock::time_point::max();
}

void RequestDeadline::note_timed_out() {
    if (RequestDeadline* open = open_on_this_thread()) open->spent_ = true;
}

std::optional<std::chrono::milliseconds> RequestDeadline::limit_at(
    std::chrono::milliseconds call_limit, Clock::time_point now) {
    assert(thread_ == std::this_thread::get_id());
    if (spent_) return std::nullopt;
    // time_point::max() means not set yet: later calls with another limit do not move the
    // deadline.
    if (deadline_ == Clock::time_point::max()) deadline_ = start_.value_or(now) + call_limit;
    // With 0.9 ms left the time is spent; with 2.3 ms left the call gets 3 ms, if its own limit
    // allows.
    if (deadline_ - now < std::chrono::milliseconds(1)) {
        spent_ = true;
        return std::nullopt;
    }
    // Rounded up, so that a call which times out ends at or after the
    // deadline and the next one finds the time spent.
    return std::min(call_limit, std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now));
}

}  // namespace zorv
