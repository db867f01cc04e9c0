#pragma once
// The threads that run reads apart from the event loops: a list reads a
// whole kind, and a read short of a database reader waits for one, and
// either would hold a loop, with every other connection it serves, for as
// long as it takes. Apart from the checking threads too, so a list never
// delays a write's check.
//
// Reads run in the order they were handed over, each to its end, and every
// one gets its reply, given to its `done` on the thread that ran it: a stop
// refuses none, for a read is short and bounded (its wait for a reader, the
// rows of one kind). stop() lets the threads end once nothing waits; join()
// waits for them, so the database closes after the last read. What waits
// here is bounded by the connections, each of which has at most one
// request answered at a time.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorv::vadu {

class ReadThreads {
  public:
    using Read = std::function<std::string()>;
    using Done = std::function<void(std::string reply)>;

    explicit ReadThreads(unsigned threads);
    // Stops and joins.
    ~ReadThreads();
    ReadThreads(const ReadThreads&) = delete;
    ReadThreads& operator=(const ReadThreads&) = delete;

    // Queues `read`; `done` gets its reply on a reading thread (the stop's
    // refusal at once once stop() was called), read_not_run_reply() when
    // the read threw (out of memory).
    void submit(Read read, Done done);
    // The threads end once the reads waiting have run.
    void stop();
    // After stop(): returns once the threads have ended.
    void join();

  private:
    struct Job {
        Read read;
        Done done;
    };
    void run();

    std::mutex mutex_;  // the three below
    std::condition_variable ready_;
    std::deque<Job> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zorv::vadu
