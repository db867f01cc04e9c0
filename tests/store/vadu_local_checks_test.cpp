// The checking threads of the local record store on their own: every check
// handed over gets exactly one outcome; a stop refuses the checks waiting
// and under way at once, and those handed over after it; a short check
// never waits behind long ones; and a request past its time, or whose
// client has gone, is refused without being checked.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "vadu_local/request_checks.hpp"
#include "vadu_local/rpc_dispatch.hpp"

namespace zorv::vadu {
namespace {

using nlohmann::json;
using Clock = RequestChecks::Clock;

// Not a measure of speed: how long a test waits for what must happen
// before it gives up and reports the fault instead of hanging.
constexpr auto kGiveUp = std::chrono::seconds(60);
constexpr std::size_t kShort = RequestChecks::kShortCheckBytes;
constexpr std::size_t kLong = RequestChecks::kShortCheckBytes + 1;

// Holds the checks of long requests as they start, as a body of megabytes
// would; notes every check started and every outcome.
class Outcomes {
  public:
    CheckHooks hooks() {
        CheckHooks hooks;
        hooks.before_check = [this](std::size_t body_bytes) {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            if (body_bytes <= kShort) return;
            ++holding_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_long_; });
            --holding_;
        };
        return hooks;
    }
    // The `done` of check `index`.
    RequestChecks::Done done(int index) {
        return [this, index](PreparedCall outcome) {
            std::lock_guard lock(mutex_);
            ++times_[index];
            outcomes_[index] = std::holds_alternative<std::string>(outcome)
                                   ? std::get<std::string>(outcome)
                                   : std::string("a write");
            changed_.notify_all();
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold_long_ = false;
        changed_.notify_all();
    }
    bool wait_until_holding(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return holding_ >= count; });
    }
    bool wait_for(int index) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGiveUp, [&] { return outcomes_.contains(index); });
    }
    std::string outcome(int index) {
        std::lock_guard lock(mutex_);
        return outcomes_.at(index);
    }
    std::map<int, int> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_long_ = true;
    int holding_ = 0, started_ = 0;
    std::map<int, std::string> outcomes_;
    std::map<int, int> times_;
};

RequestChecks::Check replying(std::string reply) {
    return [reply] { return PreparedCall(reply); };
}

RequestChecks::Request sized(std::size_t body_bytes) {
    return RequestChecks::Request{body_bytes, Clock::time_point::max(), {}};
}

std::string message_of(const std::string& reply) {
    return json::parse(reply)["error"]["message"];
}

class RequestChecksTest : public ::testing::Test {
  protected:
    ~RequestChecksTest() override {
        outcomes_.release();
        checks_.stop();
        checks_.join();
    }
    Outcomes outcomes_;
    RequestChecks checks_{2, outcomes_.hooks()};
};

// Short and long checks, one that throws among them: each outcome once,
// the check's own, and a short one while long ones hold every thread that
// may take them.
TEST_F(RequestChecksTest, EveryCheckGetsItsOwnOutcomeOnceAndShortOnesPassTheLongOnes) {
    checks_.submit(sized(kLong), replying("long 0"), outcomes_.done(0));
    ASSERT_TRUE(outcomes_.wait_until_holding(1));
    checks_.submit(sized(kLong), replying("long 1"), outcomes_.done(1));
    checks_.submit(sized(kShort), replying("short 2"), outcomes_.done(2));
    checks_.submit(
        sized(100), []() -> PreparedCall { throw std::runtime_error("out of memory"); },
        outcomes_.done(3));
    ASSERT_TRUE(outcomes_.wait_for(2)) << "the short check waited behind the long ones";
    ASSERT_TRUE(outcomes_.wait_for(3));
    EXPECT_EQ(outcomes_.outcome(2), "short 2");
    EXPECT_EQ(outcomes_.outcome(3), internal_error_reply());

    outcomes_.release();
    ASSERT_TRUE(outcomes_.wait_for(0) && outcomes_.wait_for(1));
    EXPECT_EQ(outcomes_.outcome(0), "long 0");
    EXPECT_EQ(outcomes_.outcome(1), "long 1");
    checks_.stop();
    checks_.join();
    EXPECT_EQ(outcomes_.times(), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

// A stop refuses the check under way (held open) and the one waiting at
// once, and what the held check makes once let go is dropped; a check
// handed over after the stop is refused at once and never runs.
TEST_F(RequestChecksTest, AStopRefusesEveryCheckWaitingUnderWayOrHandedOverLater) {
    checks_.submit(sized(kLong), replying("held"), outcomes_.done(0));
    ASSERT_TRUE(outcomes_.wait_until_holding(1));
    checks_.submit(sized(kLong), replying("waiting"), outcomes_.done(1));
    checks_.stop();
    EXPECT_EQ(outcomes_.outcome(0), stopping_reply());
    EXPECT_EQ(outcomes_.outcome(1), stopping_reply());

    bool ran = false;
    checks_.submit(
        sized(kShort),
        [&ran] {
            ran = true;
            return PreparedCall(std::string("late"));
        },
        outcomes_.done(2));
    EXPECT_EQ(outcomes_.outcome(2), stopping_reply()) << "not refused at once";

    outcomes_.release();
    checks_.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(outcomes_.outcome(0), stopping_reply()) << "the held check's outcome came after";
    EXPECT_EQ(outcomes_.times(), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
    EXPECT_EQ(outcomes_.started(), 1);
}

// Requests waiting behind a held long check: one whose time has passed by
// the time a thread takes it, and one whose client has gone, are refused
// with what happened to them, never checked; one whose client is there and
// whose time has not passed is checked.
TEST_F(RequestChecksTest, ARequestPastItsTimeOrWithoutItsClientIsNeverChecked) {
    checks_.submit(sized(kLong), replying("held"), outcomes_.done(0));
    ASSERT_TRUE(outcomes_.wait_until_holding(1));
    bool checked_late = false, checked_gone = false;
    checks_.submit(
        RequestChecks::Request{kLong, Clock::now(), [] { return false; }},
        [&] {
            checked_late = true;
            return PreparedCall(std::string("late"));
        },
        outcomes_.done(1));
    checks_.submit(
        RequestChecks::Request{kLong, Clock::now() + kGiveUp, [] { return true; }},
        [&] {
            checked_gone = true;
            return PreparedCall(std::string("gone"));
        },
        outcomes_.done(2));
    checks_.submit(RequestChecks::Request{kShort, Clock::now() + kGiveUp, [] { return false; }},
                   replying("in time"), outcomes_.done(3));
    ASSERT_TRUE(outcomes_.wait_for(3));
    EXPECT_EQ(outcomes_.outcome(3), "in time");

    outcomes_.release();
    ASSERT_TRUE(outcomes_.wait_for(1) && outcomes_.wait_for(2));
    EXPECT_EQ(outcomes_.outcome(1), too_late_to_check_reply());
    EXPECT_TRUE(message_of(outcomes_.outcome(1))
                    .starts_with("Timed out: the request waited too "
                                 "long to be checked"));
    EXPECT_EQ(outcomes_.outcome(2), client_gone_before_check_reply());
    EXPECT_FALSE(checked_late);
    EXPECT_FALSE(checked_gone);
    EXPECT_EQ(outcomes_.started(), 2) << "only the held check and the one in time started";
}

// The checking threads are counted from the processors the process may run
// on: under an affinity of one processor, then two, two threads (one for
// short checks only, one for long ones), whatever the machine has.
TEST(CheckingThreads, AreCountedFromTheProcessorsTheProcessMayRunOn) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE && processors.size() < 3; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
    for (std::size_t count = 1; count <= processors.size(); ++count) {
        cpu_set_t only;
        CPU_ZERO(&only);
        for (std::size_t i = 0; i < count; ++i) CPU_SET(processors[i], &only);
        ASSERT_EQ(sched_setaffinity(0, sizeof(only), &only), 0);
        const unsigned threads = RequestChecks::threads_for_this_process();
        ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
        EXPECT_EQ(threads, std::max<unsigned>(2, static_cast<unsigned>(count))) << count;
    }
}

}  // namespace
}  // namespace zorv::vadu
