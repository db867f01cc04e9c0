/*
 * Gets a read's reply to a coroutine without holding up its event loop. A read that is no list is
 * first tried in place; one that gets no reply there goes to ReadThreads, and the coroutine sleeps
 * until the reply is posted back to its executor.
 */
#include "vadu_local/read_apart.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "vadu_local/record_db.hpp"

namespace zorv::vadu {

namespace asio = boost::asio;

asio::awaitable<std::string> read_apart(ReadThreads& reads, PendingRead read) {
    if (!read.is_list) {
        // With no time to wait, an empty result means that the read has not been answered, and the
        // same `read` is handed on below.
        std::optional<std::string> at_once = read.run(std::chrono::milliseconds::zero());
        if (at_once) co_return std::move(*at_once);
    }
    auto executor = co_await asio::this_coro::executor;
    auto initiate = [&reads, executor](auto handler, PendingRead read) {
        // The coroutine's handler can be moved but not copied; behind a shared pointer, the
        // callback that holds it can be copied.
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        // The event loop keeps running while a read is under way.
        auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        reads.submit([read = std::move(read)] { return *read.run(RecordDb::kReaderWait); },
                     [waiting, tracked](std::string reply) {
                         // The callback runs on a reading thread, so the coroutine is resumed
                         // through a post and not from here.
                         asio::post(tracked, [waiting, reply = std::move(reply)]() mutable {
                             auto resume = std::move(*waiting);
                             resume(std::move(reply));
                         });
                     });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::string)>(
        initiate, asio::use_awaitable, std::move(read));
}

}  // namespace zorv::vadu
