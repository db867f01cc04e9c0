#pragma once
// Turns at something costly: at most `most` run at once. The others wait
// their turn in the order they came, each until its own deadline at most; one
// whose deadline passes first leaves without its turn, and the work it
// brought is never run, so no caller waits past the time it was given. At
// most `most_waiting` wait: one more is refused at once, so a flood of
// callers holds only that many of their threads, each for a few turns.
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace zorv {

class Turns {
  public:
    using Clock = std::chrono::steady_clock;

    // `most`: at least 1.
    Turns(std::size_t most, std::size_t most_waiting);
    Turns(const Turns&) = delete;
    Turns& operator=(const Turns&) = delete;

    // Runs `work` once its turn comes and answers true; false, `work` not
    // run, when `deadline` passes first or had passed when it came, or when
    // `most_waiting` were waiting already.
    template <class Work>
    bool run_by(Clock::time_point deadline, Work&& work) {
        if (!take(deadline)) return false;
        struct GiveBack {
            Turns& turns;
            ~GiveBack() { turns.give_back(); }
        } give_back{*this};
        std::forward<Work>(work)();
        return true;
    }

    // Those waiting for their turn now.
    std::size_t waiting() const;

  private:
    bool take(Clock::time_point deadline);
    void give_back();

    const std::size_t most_;
    const std::size_t most_waiting_;
    mutable std::mutex mutex_;  // what follows
    std::condition_variable changed_;
    std::size_t running_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::set<std::uint64_t> waiting_;  // the tickets of those waiting, oldest first
};

}  // namespace zorv
