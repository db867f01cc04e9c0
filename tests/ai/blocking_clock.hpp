#pragma once
// A test clock whose chosen reading waits until the test lets it go: the flow
// writer reads the clock once a batch, after it has opened the current flow
// and before it writes anything, so a test holds a writer there while other
// appends arrive or the file is changed, without any sleep. A chosen reading
// may throw instead, something that is no std::exception.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/clock.hpp"

namespace zorv::testing {

class BlockingClock final : public Clock {
  public:
    explicit BlockingClock(std::chrono::system_clock::time_point at) : at_(at) {}

    // The `n`th reading from now on (1: the next) waits for `release`.
    void block_reading(int n) {
        std::lock_guard guard(mutex_);
        block_at_ = readings_ + n;
    }
    // The `n`th reading from now on (1: the next) throws a StoppedClock.
    void throw_at_reading(int n) {
        std::lock_guard guard(mutex_);
        throw_at_ = readings_ + n;
    }
    // What a throwing reading throws.
    struct StoppedClock {};

    // Returns once the blocked reading has begun.
    void wait_until_blocked() const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return blocked_; });
    }
    void release() {
        std::lock_guard guard(mutex_);
        block_at_ = 0;
        changed_.notify_all();
    }

    std::chrono::system_clock::time_point now() const override {
        std::unique_lock lock(mutex_);
        if (++readings_ == throw_at_) throw StoppedClock{};
        if (readings_ == block_at_) {
            blocked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return block_at_ == 0; });
        }
        return at_;
    }

  private:
    const std::chrono::system_clock::time_point at_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int readings_ = 0;
    mutable int block_at_ = 0;
    mutable int throw_at_ = 0;
    mutable bool blocked_ = false;
};

}  // namespace zorv::testing
