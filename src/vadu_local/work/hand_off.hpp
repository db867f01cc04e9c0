#pragma once
// Work handed from an event loop to another thread, resumed on the
// connection's own executor once its outcome comes: the loop goes on
// serving its other connections meanwhile, and keeps running (its work
// tracked) until the outcome is back, so an answer is never lost to a loop
// that ran out of work.

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vadu_local/work/work_pool.hpp"

namespace zorv::vadu {

// Gets the outcome of work handed over, once, on any thread.
template <typename Result>
using Deliver = std::function<void(Result outcome)>;

// Calls `submit(deliver)`, which hands work to another thread that calls
// `deliver` once with its outcome, and resumes with that outcome on the
// calling coroutine's executor.
template <typename Result, typename Submit>
boost::asio::awaitable<Result> handed_off(Submit submit) {
    namespace asio = boost::asio;
    auto executor = co_await asio::this_coro::executor;
    auto initiate = [&submit, executor](auto handler) {
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        submit(Deliver<Result>([waiting, tracked](Result outcome) {
            asio::post(tracked, [waiting, outcome = std::move(outcome)]() mutable {
                auto resume = std::move(*waiting);
                resume(std::move(outcome));
            });
        }));
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
        initiate, asio::use_awaitable);
}

// Runs `work` on `pool` under `terms`, resuming with what it made, or with
// `refused(why)` when the pool refused it (it never ran, or threw). Both
// own what they use: a stop may refuse the job while it still runs.
template <typename Result>
boost::asio::awaitable<Result> run_apart(WorkPool& pool, WorkPool::Terms terms,
                                         std::function<Result()> work,
                                         std::function<Result(Refusal)> refused) {
    co_return co_await handed_off<Result>([&](Deliver<Result> deliver) {
        auto made = std::make_shared<std::optional<Result>>();
        pool.submit(WorkPool::Job{
            std::move(terms), [work = std::move(work), made] { made->emplace(work()); },
            [made, deliver] { deliver(std::move(**made)); },
            [refused = std::move(refused), deliver](Refusal why) { deliver(refused(why)); }});
    });
}

}  // namespace zorv::vadu
