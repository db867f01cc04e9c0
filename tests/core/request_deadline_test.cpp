// One request's time with the record store: its arrival or else its first
// call sets the deadline, later calls get what remains, and a time-out or the deadline's
// passing fails every later call.

#include "core/request_deadline.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

using std::chrono::milliseconds;
using Clock = RequestDeadline::Clock;

TEST(RequestDeadline, CallsShareTheLimitCountedFromTheFirstCall) {
    const Clock::time_point t0 = Clock::now();
    RequestDeadline deadline;
    EXPECT_EQ(deadline.limit_at(milliseconds(300), t0), milliseconds(300));
    EXPECT_EQ(RequestDeadline::cutoff(), t0 + milliseconds(300));
    EXPECT_EQ(deadline.limit_at(milliseconds(300), t0 + milliseconds(100)), milliseconds(200));
    // A part of a millisecond left counts whole, so a call that times out
    // ends past the deadline; less than one counts as none.
    EXPECT_EQ(deadline.limit_at(milliseconds(300), t0 + std::chrono::microseconds(250500)),
              milliseconds(50));
    EXPECT_EQ(deadline.limit_at(milliseconds(40), t0 + milliseconds(200)), milliseconds(40));
    EXPECT_EQ(deadline.limit_at(milliseconds(300), t0 + std::chrono::microseconds(299500)),
              std::nullopt);
    // Spent stays spent.
    EXPECT_EQ(deadline.limit_at(milliseconds(300), t0), std::nullopt);
}

// With the request's arrival given, the time it waited for a thread counts:
// the first call gets what remains, and none once the limit has passed.
TEST(RequestDeadline, CallsShareTheLimitCountedFromTheRequestsArrival) {
    const Clock::time_point arrived = Clock::now();
    {
        RequestDeadline deadline(arrived);
        EXPECT_EQ(deadline.limit_at(milliseconds(300), arrived + milliseconds(120)),
                  milliseconds(180));
        EXPECT_EQ(RequestDeadline::cutoff(), arrived + milliseconds(300));
    }
    {
        RequestDeadline deadline(arrived);
        EXPECT_EQ(deadline.limit_at(milliseconds(300), arrived + milliseconds(300)), std::nullopt);
        EXPECT_EQ(deadline.limit_at(milliseconds(300), arrived), std::nullopt);
    }
}

TEST(RequestDeadline, ACallThatTimedOutFailsTheLaterOnes) {
    RequestDeadline deadline;
    EXPECT_EQ(RequestDeadline::next_call_limit(milliseconds(300)), milliseconds(300));
    RequestDeadline::note_timed_out();
    EXPECT_EQ(RequestDeadline::next_call_limit(milliseconds(300)), std::nullopt);
}

TEST(RequestDeadline, OnlyTheOutermostScopeOfAThreadCounts) {
    EXPECT_EQ(RequestDeadline::next_call_limit(milliseconds(300)), milliseconds(300));
    EXPECT_EQ(RequestDeadline::cutoff(), Clock::time_point::max());
    {
        RequestDeadline outer;
        {
            RequestDeadline inner;
            RequestDeadline::note_timed_out();
        }
        EXPECT_EQ(RequestDeadline::next_call_limit(milliseconds(300)), std::nullopt);
    }
    // No request open: each call keeps its own limit.
    RequestDeadline::note_timed_out();
    EXPECT_EQ(RequestDeadline::next_call_limit(milliseconds(300)), milliseconds(300));
    EXPECT_EQ(RequestDeadline::cutoff(), Clock::time_point::max());
}

}  // namespace
}  // namespace zorv
