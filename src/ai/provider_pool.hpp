#pragma once
// The threads that wait on AI providers. A provider call can take minutes
// (120 s per model, several models per call), so provider calls run here and
// not on the network threads, and at most threads + queue of them are under
// way or waiting at once: a handler thread that would have to wait beyond
// that gets a "busy" failure at once, so slow providers never hold more than
// that many of the handler threads the record pages need.

#include <future>
#include <memory>
#include <optional>

#include "server/bounded_pool.hpp"

namespace zorv {

using ProviderPoolSize = PoolSize;

// A pool sized for `handler_threads`: together its threads and queue hold at
// most half of them (and at least one thread).
ProviderPoolSize provider_pool_size_for(unsigned handler_threads);

class ProviderPool {
  public:
    explicit ProviderPool(ProviderPoolSize size) : pool_(size) {}

    // Runs `work` on a pool thread and waits for its result; on a pool
    // thread it runs at once (a call made by a call). nullopt, without
    // running it, when the pool is full.
    template <class Work>
    auto run(Work&& work) -> std::optional<decltype(work())> {
        using Result = decltype(work());
        if (pool_.on_pool_thread()) return std::optional<Result>(work());
        auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<Work>(work));
        std::future<Result> result = task->get_future();
        if (!pool_.try_post([task] { (*task)(); })) return std::nullopt;
        return std::optional<Result>(result.get());
    }

    ProviderPoolSize size() const { return pool_.size(); }

  private:
    BoundedPool pool_;
};

}  // namespace zorv
