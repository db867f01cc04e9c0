// The pool that runs the local record store's work apart from its event
// loops (its checks and its reads), on its own: every job handed over gets
// exactly one outcome; a short job never waits behind long ones; a job past
// its time, or whose client has gone, is refused without being run; a stop
// refuses the jobs waiting, and those handed over after it, at once, and
// either lets those under way finish or refuses them too; long jobs run on
// every thread meant for them, and no more at once than it is told.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vadu_local/work/work_pool.hpp"

namespace zorv::vadu {
namespace {

using Clock = WorkPool::Clock;

// Not a measure of speed: how long a test waits for what must happen
// before it gives up and reports the fault instead of hanging.
constexpr auto kGiveUp = std::chrono::seconds(60);

std::string named(Refusal why) {
    switch (why) {
        case Refusal::TimedOut:
            return "timed out";
        case Refusal::ClientGone:
            return "client gone";
        case Refusal::Stopping:
            return "stopping";
        case Refusal::Failed:
            return "failed";
    }
    return "?";
}

// Holds the long jobs as they start, as a list of a large kind or the check
// of a body of megabytes would; notes every job started and every outcome.
class Outcomes {
  public:
    PoolHooks hooks() {
        PoolHooks hooks;
        hooks.before_run = [this](JobSize size) {
            std::unique_lock lock(mutex_);
            ++started_;
            changed_.notify_all();
            if (size == JobSize::Short) return;
            ++holding_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_long_; });
            --holding_;
        };
        return hooks;
    }
    // Job `index`, which makes `made` (or throws, when it is "throws").
    WorkPool::Job job(int index, WorkPool::Terms terms, std::string made) {
        auto kept = std::make_shared<std::string>();
        return WorkPool::Job{std::move(terms),
                             [kept, made] {
                                 if (made == "throws") throw std::runtime_error("out of memory");
                                 *kept = made;
                             },
                             [this, index, kept] { note(index, *kept); },
                             [this, index](Refusal why) { note(index, named(why)); }};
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
        return outcomes_.contains(index) ? outcomes_.at(index) : "(none yet)";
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
    void note(int index, std::string outcome) {
        std::lock_guard lock(mutex_);
        ++times_[index];
        outcomes_[index] = std::move(outcome);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_long_ = true;
    int holding_ = 0, started_ = 0;
    std::map<int, std::string> outcomes_;
    std::map<int, int> times_;
};

WorkPool::Terms sized(JobSize size) {
    return WorkPool::Terms{size, Clock::time_point::max(), {}};
}

class WorkPoolTest : public ::testing::Test {
  protected:
    ~WorkPoolTest() override {
        outcomes_.release();
        pool_.stop();
        pool_.join();
    }
    Outcomes outcomes_;
    // One thread for long jobs, one processor's worth, and the one for
    // short jobs only.
    WorkPool pool_{1, outcomes_.hooks()};
};

// Short and long jobs, one that throws among them: each outcome once, the
// job's own, and short ones while long ones hold every thread that may take
// them and more wait.
TEST_F(WorkPoolTest, EveryJobGetsItsOwnOutcomeOnceAndShortOnesPassTheLongOnes) {
    pool_.submit(outcomes_.job(0, sized(JobSize::Long), "long 0"));
    ASSERT_TRUE(outcomes_.wait_until_holding(1));
    pool_.submit(outcomes_.job(1, sized(JobSize::Long), "long 1"));
    pool_.submit(outcomes_.job(2, sized(JobSize::Short), "short 2"));
    pool_.submit(outcomes_.job(3, sized(JobSize::Short), "throws"));
    ASSERT_TRUE(outcomes_.wait_for(2)) << "the short job waited behind the long ones";
    ASSERT_TRUE(outcomes_.wait_for(3));
    EXPECT_EQ(outcomes_.outcome(2), "short 2");
    EXPECT_EQ(outcomes_.outcome(3), "failed");

    outcomes_.release();
    ASSERT_TRUE(outcomes_.wait_for(0) && outcomes_.wait_for(1));
    EXPECT_EQ(outcomes_.outcome(0), "long 0");
    EXPECT_EQ(outcomes_.outcome(1), "long 1");
    pool_.stop();
    pool_.join();
    EXPECT_EQ(outcomes_.times(), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

// Jobs waiting behind a held long one: one whose time has passed by the
// time a thread takes it, and one whose client has gone, are refused with
// what happened to them, never run; one whose client is there and whose
// time has not passed is run.
TEST_F(WorkPoolTest, AJobPastItsTimeOrWithoutItsClientIsNeverRun) {
    pool_.submit(outcomes_.job(0, sized(JobSize::Long), "held"));
    ASSERT_TRUE(outcomes_.wait_until_holding(1));
    pool_.submit(outcomes_.job(1, {JobSize::Long, Clock::now(), [] { return false; }}, "late"));
    pool_.submit(
        outcomes_.job(2, {JobSize::Long, Clock::now() + kGiveUp, [] { return true; }}, "gone"));
    pool_.submit(outcomes_.job(3, {JobSize::Short, Clock::now() + kGiveUp, [] { return false; }},
                               "in time"));
    ASSERT_TRUE(outcomes_.wait_for(3));
    EXPECT_EQ(outcomes_.outcome(3), "in time");

    outcomes_.release();
    ASSERT_TRUE(outcomes_.wait_for(1) && outcomes_.wait_for(2));
    EXPECT_EQ(outcomes_.outcome(1), "timed out");
    EXPECT_EQ(outcomes_.outcome(2), "client gone");
    EXPECT_EQ(outcomes_.started(), 2) << "only the held job and the one in time started";
}

// A stop refuses the job waiting at once; a job handed over after it is
// refused at once and never runs. stop() refuses the job under way (held)
// at once too, and drops what it makes once let go; stop_taking() lets it
// finish and hand on what it made.
TEST_F(WorkPoolTest,
       AStopRefusesTheJobsWaitingAndLaterOnesAndEitherFinishesOrRefusesThoseUnderWay) {
    for (bool under_way_too : {true, false}) {
        SCOPED_TRACE(under_way_too ? "stop()" : "stop_taking()");
        Outcomes outcomes;
        WorkPool pool(1, outcomes.hooks());
        pool.submit(outcomes.job(0, sized(JobSize::Long), "held"));
        ASSERT_TRUE(outcomes.wait_until_holding(1));
        pool.submit(outcomes.job(1, sized(JobSize::Long), "waiting"));
        if (under_way_too)
            pool.stop();
        else
            pool.stop_taking();
        EXPECT_EQ(outcomes.outcome(0), under_way_too ? "stopping" : "(none yet)");
        EXPECT_EQ(outcomes.outcome(1), "stopping");
        pool.submit(outcomes.job(2, sized(JobSize::Short), "late"));
        EXPECT_EQ(outcomes.outcome(2), "stopping") << "not refused at once";

        outcomes.release();
        pool.join();
        EXPECT_EQ(outcomes.outcome(0), under_way_too ? "stopping" : "held");
        EXPECT_EQ(outcomes.times(), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
        EXPECT_EQ(outcomes.started(), 1);
    }
}

// Two threads for long jobs, as on two processors: two long jobs run at
// once, held, and a short job runs beside them on the thread for short
// jobs only; a third long one waits for a thread.
TEST(WorkPoolFull, RunsALongJobOnEveryThreadForThemAndShortOnesBeside) {
    Outcomes outcomes;
    WorkPool pool(2, outcomes.hooks());
    pool.submit(outcomes.job(0, sized(JobSize::Long), "long 0"));
    pool.submit(outcomes.job(1, sized(JobSize::Long), "long 1"));
    const bool both = outcomes.wait_until_holding(2);
    if (!both) outcomes.release();
    ASSERT_TRUE(both) << "a long job waited though a thread for long jobs was free";
    pool.submit(outcomes.job(2, sized(JobSize::Long), "long 2"));
    pool.submit(outcomes.job(3, sized(JobSize::Short), "short 3"));
    const bool short_ran = outcomes.wait_for(3);
    if (!short_ran) outcomes.release();
    ASSERT_TRUE(short_ran) << "the short job waited behind the long ones";
    EXPECT_EQ(outcomes.started(), 3) << "a third long job started beside the two";

    outcomes.release();
    ASSERT_TRUE(outcomes.wait_for(0) && outcomes.wait_for(1) && outcomes.wait_for(2));
    EXPECT_EQ(outcomes.outcome(2), "long 2");
}

// Long jobs limited to one at once: a second waits while the first is held,
// though a thread is free, and runs once it ends; a short job passes both.
TEST(WorkPoolLimited, RunsNoMoreLongJobsAtOnceThanItsLimit) {
    Outcomes outcomes;
    WorkPool pool(2, outcomes.hooks());
    pool.limit_long(1);
    pool.submit(outcomes.job(0, sized(JobSize::Long), "long 0"));
    ASSERT_TRUE(outcomes.wait_until_holding(1));
    pool.submit(outcomes.job(1, sized(JobSize::Long), "long 1"));
    pool.submit(outcomes.job(2, sized(JobSize::Short), "short 2"));
    ASSERT_TRUE(outcomes.wait_for(2));
    // Both free threads have looked at the queues since the second long job came.
    pool.submit(outcomes.job(3, sized(JobSize::Short), "short 3"));
    pool.submit(outcomes.job(4, sized(JobSize::Short), "short 4"));
    ASSERT_TRUE(outcomes.wait_for(3) && outcomes.wait_for(4));
    EXPECT_EQ(outcomes.started(), 4) << "a second long job started beside the first";

    outcomes.release();
    ASSERT_TRUE(outcomes.wait_for(0) && outcomes.wait_for(1));
    EXPECT_EQ(outcomes.outcome(1), "long 1");
}

// The pool's threads for long jobs are counted from the processors the
// process may run on: one a processor under an affinity of one, two and
// three, whatever the machine has (the thread for short jobs only comes on
// top).
TEST(WorkPoolThreads, AreCountedFromTheProcessorsTheProcessMayRunOn) {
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
        const unsigned threads = WorkPool::threads_for_this_process();
        ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
        EXPECT_EQ(threads, static_cast<unsigned>(count)) << count;
    }
}

}  // namespace
}  // namespace zorv::vadu
