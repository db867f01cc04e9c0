// Turns at a costly piece of work: the bound on those at once, the order of
// the others, and the deadline each waits until at most.

#include "workspace/turns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "workspace/password_hash.hpp"

namespace zorv {
namespace {

using Clock = Turns::Clock;
const auto kFar = std::chrono::hours(1);

// Work that holds its turn until let go, counting those running at once.
class HeldWork {
  public:
    void operator()() {
        std::unique_lock lock(mutex_);
        most_ = std::max(most_, ++running_);
        order_.push_back(next_id_++);
        changed_.notify_all();
        changed_.wait(lock, [&] { return let_go_; });
        --running_;
        ++done_;
    }
    void wait_until_running(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ == count; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }
    int most() const {
        std::lock_guard lock(mutex_);
        return most_;
    }
    int done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0, most_ = 0, done_ = 0, next_id_ = 0;
    std::vector<int> order_;
    bool let_go_ = false;
};

// Spins until `count` wait for their turn (a failure, not the machine's
// speed, makes this long).
bool wait_for_waiting(const Turns& turns, std::size_t count) {
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (turns.waiting() != count) {
        if (Clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(Turns, NoMoreThanTheBoundRunAtOnceAndEveryOtherRunsInItsTurn) {
    Turns turns(2, 10);
    HeldWork work;
    std::vector<std::thread> callers;
    for (int i = 0; i < 12; ++i)
        callers.emplace_back(
            [&] { EXPECT_TRUE(turns.run_by(Clock::now() + kFar, [&] { work(); })); });
    work.wait_until_running(2);
    ASSERT_TRUE(wait_for_waiting(turns, 10));
    EXPECT_EQ(work.most(), 2);
    work.let_go();
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(work.most(), 2);
    EXPECT_EQ(work.done(), 12);
    EXPECT_EQ(turns.waiting(), 0u);
}

TEST(Turns, TheyComeInTheOrderTheirCallersCame) {
    Turns turns(1, 3);
    HeldWork first;
    std::thread holder([&] { turns.run_by(Clock::now() + kFar, [&] { first(); }); });
    first.wait_until_running(1);
    std::mutex mutex;
    std::vector<char> order;
    std::vector<std::thread> callers;
    for (char name : {'a', 'b', 'c'}) {
        callers.emplace_back([&, name] {
            turns.run_by(Clock::now() + kFar, [&, name] {
                std::lock_guard lock(mutex);
                order.push_back(name);
            });
        });
        ASSERT_TRUE(wait_for_waiting(turns, callers.size()));
    }
    first.let_go();
    holder.join();
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

// One whose deadline passes before its turn leaves without running its work,
// as does one that comes past it, turns free or not.
TEST(Turns, AWaiterPastItsDeadlineIsRefusedItsWorkNeverRun) {
    Turns turns(1, 1);
    bool ran = false;
    EXPECT_FALSE(turns.run_by(Clock::now() - std::chrono::milliseconds(1), [&] { ran = true; }));
    EXPECT_FALSE(ran);

    HeldWork holding;
    std::thread holder([&] { turns.run_by(Clock::now() + kFar, [&] { holding(); }); });
    holding.wait_until_running(1);
    EXPECT_FALSE(turns.run_by(Clock::now() + std::chrono::milliseconds(20), [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(turns.waiting(), 0u);
    holding.let_go();
    holder.join();
    EXPECT_TRUE(turns.run_by(Clock::now() + kFar, [&] { ran = true; }));
    EXPECT_TRUE(ran);

    const auto refused = hash_password("correct horse", Clock::now() - std::chrono::seconds(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), HashFailure::Busy);
}

// Past the waiters' bound a caller is refused at once, whatever time it has
// left, so a flood holds no more threads than the bound; a turn that frees
// takes callers again.
TEST(Turns, OneMoreThanMayWaitIsRefusedAtOnce) {
    Turns turns(1, 2);
    HeldWork holding;
    std::thread holder([&] { turns.run_by(Clock::now() + kFar, [&] { holding(); }); });
    holding.wait_until_running(1);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] { EXPECT_TRUE(turns.run_by(Clock::now() + kFar, [] {})); });
        ASSERT_TRUE(wait_for_waiting(turns, waiters.size()));
    }
    bool ran = false;
    EXPECT_FALSE(turns.run_by(Clock::now() + kFar, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    holding.let_go();
    holder.join();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_TRUE(turns.run_by(Clock::now() + kFar, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zorv
