#include "workspace/turns.hpp"

#include <cassert>

namespace zorv {

Turns::Turns(std::size_t most, std::size_t most_waiting)
    : most_(most), most_waiting_(most_waiting) {
    assert(most >= 1);
}

std::size_t Turns::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

bool Turns::take(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (Clock::now() >= deadline) return false;
    const bool free_now = running_ < most_ && waiting_.empty();
    if (!free_now && waiting_.size() >= most_waiting_) return false;
    const std::uint64_t ticket = next_ticket_++;
    waiting_.insert(ticket);
    const bool turn = changed_.wait_until(
        lock, deadline, [&] { return running_ < most_ && *waiting_.begin() == ticket; });
    waiting_.erase(ticket);
    if (turn) ++running_;
    // The next in line may go now: a turn is still free, or the first in line left.
    changed_.notify_all();
    return turn;
}

void Turns::give_back() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    changed_.notify_all();
}

}  // namespace zorv
