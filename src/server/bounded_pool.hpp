#pragma once
// Threads with a bounded queue: at most `threads` jobs run at once and at
// most `queue` more wait for a thread; a job beyond that is refused at once
// instead of waiting, so a burst of slow work cannot pile up behind the pool
// and whoever posts it can answer "busy" straight away. The threads start
// as work comes, up to `threads`.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorv {

struct PoolSize {
    unsigned threads = 4;
    // Jobs that may wait for a free thread.
    unsigned queue = 4;
};

class BoundedPool {
  public:
    // `nice`: added to the threads' nice value (up to 19), so that above 0
    // the machine's other work goes first when processors are short.
    explicit BoundedPool(PoolSize size, int nice = 0);
    // Runs the jobs still waiting (their posters may be waiting for them),
    // then ends the threads.
    ~BoundedPool();
    BoundedPool(const BoundedPool&) = delete;
    BoundedPool& operator=(const BoundedPool&) = delete;

    // Queues `job` for a pool thread; false, without running it, when
    // threads + queue jobs are already running or waiting.
    bool try_post(std::function<void()> job);

    // Drops the jobs still waiting, unrun, and waits until the running ones
    // are done. The pool takes jobs again afterwards.
    void drop_waiting_and_wait();

    // Whether the calling thread is one of this pool's.
    bool on_pool_thread() const;

    // The jobs running or waiting now.
    std::size_t in_use() const;

    PoolSize size() const { return size_; }

  private:
    void work_loop();

    PoolSize size_;
    int nice_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    std::size_t waiting_threads_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zorv
