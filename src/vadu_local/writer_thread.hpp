#pragma once
// The one thread that runs the local record store's writes. The threads
// answering requests hand it their writes and go on answering reads; it
// takes every write waiting and commits them together, so a group shares
// one wait for the disk, then hands each write its reply.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vadu_local/record_db.hpp"
#include "vadu_local/rpc_dispatch.hpp"

namespace zorv::vadu {

struct WriterHooks {
    // Runs on the writer thread once a group's writes are made and before
    // they are committed, with their number: lets a test hold them as a
    // slow disk would, or fail the commit by throwing.
    std::function<void(std::size_t writes)> before_commit;
};

class WriterThread {
  public:
    // Gets the reply body of a write, on the writer thread.
    using Done = std::function<void(std::string reply)>;

    // The most writes one commit makes durable.
    static constexpr std::size_t kMaxGroup = 128;

    explicit WriterThread(RecordDb& db, WriterHooks hooks = {});
    ~WriterThread();
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    // Queues `write`; `done` gets its reply once it is durable or has failed.
    // Once stopped, the write runs at once on the calling thread.
    void submit(PendingWrite write, Done done);
    // Commits what is queued, then ends the thread.
    void stop();

  private:
    struct Job {
        PendingWrite write;
        Done done;
    };
    void run();
    void commit_group(std::vector<Job>& group);

    RecordDb& db_;
    WriterHooks hooks_;
    std::mutex mutex_;  // queue_ and stopping_
    std::condition_variable ready_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zorv::vadu
