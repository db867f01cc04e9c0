#pragma once
// A pool of threads that runs work apart from the event loops, under the
// rules work keeps once it leaves a loop: a time, a client check, short
// work never behind long work, and a stop.
//
// Every job handed over gets exactly one outcome: what it made, handed on
// by its `hand_on`, or its `refuse` with why it never ran or failed:
//  - TimedOut: its time (`start_by`) had passed when a thread took it;
//  - ClientGone: its client had closed its connection by then;
//  - Stopping: the pool stopped first;
//  - Failed: it threw (out of memory, most likely).
// A job refused before it ran is never run; the refusal's text is its
// caller's to make.
//
// Short jobs and long ones wait apart, each in the order they were handed
// over: a thread takes a short job before a long one, and one thread beside
// the threads for long jobs takes short jobs only, so a short job never
// waits behind long ones, however many, and long jobs have every thread
// meant for them. At most that many long jobs run at once, fewer when
// limited (limit_long), so that what they hold (a database reader) leaves
// some for short ones. Whether a job's time has passed or its client gone
// is asked as a thread takes it, so no thread is spent on work nobody
// waits for.
//
// stop_taking() refuses the jobs waiting, and those handed over later, at
// once on the calling thread; the jobs under way run to their end and hand
// on what they made. stop() refuses the jobs under way at once too: each
// runs to its end and what it made is dropped. join() waits for the jobs
// under way to end: they may read the database, which closes after them.
// What waits here is bounded by the connections, each of which has at most
// one job here at a time.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zorv::vadu {

enum class JobSize { Short, Long };

// Why a job handed to a WorkPool did not hand on what it made.
enum class Refusal { TimedOut, ClientGone, Stopping, Failed };

struct PoolHooks {
    // Runs on the submitting thread as a job is handed over: lets a test
    // know a job is waiting.
    std::function<void(JobSize)> on_submit;
    // Runs on a pool thread as a job starts: lets a test hold it open as
    // long work would take long.
    std::function<void(JobSize)> before_run;
};

class WorkPool {
  public:
    using Clock = std::chrono::steady_clock;

    // When a job may start, and for whom.
    struct Terms {
        JobSize size = JobSize::Short;
        // A job not started by then never starts.
        Clock::time_point start_by = Clock::time_point::max();
        // Whether the job's client has closed its connection (or only its
        // sending side); asked as a thread takes the job, with the pool's
        // lock held, while the job still waits for its outcome. None: the
        // client is not asked.
        std::function<bool()> client_gone;
    };
    struct Job {
        Terms terms;
        // Does the work, keeping what it makes for `hand_on`.
        std::function<void()> run;
        // Hands on what `run` made, on the thread that ran it.
        std::function<void()> hand_on;
        // Hands on why the job did not, on the thread that found it.
        std::function<void(Refusal)> refuse;
    };

    // The threads for long jobs for this process: one a processor it may
    // run on (its affinity).
    static unsigned threads_for_this_process();

    // `long_threads` (at least 1) threads that take any job, and one more
    // that takes short jobs only: it costs a thread that sleeps while no
    // short job waits, and keeps a short job from waiting for a long one.
    explicit WorkPool(unsigned long_threads, PoolHooks hooks = {});
    // Stops and joins.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // From now on at most `jobs` long jobs (at least 1) run at once; never
    // more than the threads for them.
    void limit_long(std::size_t jobs);
    // Queues `job`, or refuses it at once once stopping.
    void submit(Job job);
    // Refuses every job waiting; later ones are refused at once.
    void stop_taking();
    // The same, and refuses every job under way too.
    void stop();
    // After stop_taking() or stop(): returns once the jobs under way have ended.
    void join();

  private:
    void run(std::size_t slot);
    // With the lock held: the queue `slot` takes its next job from, or none.
    std::deque<Job>* queue_for(std::size_t slot);

    PoolHooks hooks_;
    std::mutex mutex_;  // the seven below
    // Where the threads that take any job wait, and the one for short jobs only.
    std::condition_variable ready_;
    std::condition_variable short_only_ready_;
    std::deque<Job> short_waiting_;
    std::deque<Job> long_waiting_;
    // The `refuse` of each thread's job under way, until it ends or stop()
    // takes it.
    std::vector<std::optional<std::function<void(Refusal)>>> under_way_;
    bool taking_ = true;
    std::size_t long_at_most_;
    std::size_t long_under_way_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace zorv::vadu
