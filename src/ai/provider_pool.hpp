#pragma once
// The threads that wait on AI providers. A provider call can take minutes
// (120 s per model, several models per call), so provider calls run here and
// not on the network threads, and at most threads + queue of them are under
// way or waiting at once: a handler thread that would have to wait beyond
// that gets a "busy" failure at once, so slow providers never hold more than
// that many of the handler threads the record pages need.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zorv {

struct ProviderPoolSize {
    unsigned threads = 4;
    // Calls that may wait for a free thread.
    unsigned queue = 4;
};

// A pool sized for `handler_threads`: together its threads and queue hold at
// most half of them (and at least one thread).
ProviderPoolSize provider_pool_size_for(unsigned handler_threads);

class ProviderPool {
  public:
    explicit ProviderPool(ProviderPoolSize size);
    ~ProviderPool();
    ProviderPool(const ProviderPool&) = delete;
    ProviderPool& operator=(const ProviderPool&) = delete;

    // Runs `work` on a pool thread and waits for its result; on a pool
    // thread it runs at once (a call made by a call). nullopt, without
    // running it, when the pool is full.
    template <class Work>
    auto run(Work&& work) -> std::optional<decltype(work())> {
        using Result = decltype(work());
        if (on_pool_thread()) return std::optional<Result>(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        std::future<Result> result = task->get_future();
        if (!enqueue([task] { (*task)(); })) return std::nullopt;
        return std::optional<Result>(result.get());
    }

    ProviderPoolSize size() const { return size_; }

  private:
    static bool on_pool_thread();
    bool enqueue(std::function<void()> job);
    void work_loop();

    ProviderPoolSize size_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zorv
