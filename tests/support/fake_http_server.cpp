/*
 * Runs a small HTTP server on four threads that share one io_context. An accept loop starts one
 * coroutine per connection, and each reads a request, records it, calls the current handler and
 * acts out the FakeReply it returns, one request after another. Impl's mutex guards the handler,
 * the recorded requests and the hold bookkeeping, which test threads also use. Held replies wait
 * on timers that never expire until release_held() cancels them. stop() must end the threads
 * before the acceptor and the context are destroyed.
 */
#include "support/fake_http_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace zorv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Errors arrive as the first element of a tuple instead of being thrown, so a dropped connection
// is an ordinary branch in the coroutines.
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
// Room for uploads larger than the application itself accepts.
constexpr std::uint64_t kBodyLimit = 16 * 1024 * 1024;

// `reply` with the JSON-RPC id of `request` as its first member, when the
// reply is an object without one and the request has one.
std::string with_call_id(const std::string& reply, const std::string& request) {
    const auto call = nlohmann::json::parse(request, nullptr, false);
    if (!call.is_object() || !call.contains("id")) return reply;
    const auto answer = nlohmann::json::parse(reply, nullptr, false);
    if (!answer.is_object() || answer.contains("id")) return reply;
    // Inserted into the text rather than dumped again, so the rest of the reply keeps its member
    // order and spacing. For id 7, {"result":""} becomes {"id":7,"result":""}, and {} becomes
    // {"id":7} without a comma.
    std::string member = "\"id\":" + call["id"].dump();
    if (!answer.empty()) member += ',';
    std::string body = reply;
    body.insert(body.find('{') + 1, member);
    return body;
}

std::string reason_of(unsigned status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return std::string(http::obsolete_reason(static_cast<http::status>(status)));
    }
}
}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (beast::iequals(key, name)) return value;
    return {};
}

// Tells a header sent with an empty value from one not sent, which header() cannot.
bool RecordedRequest::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return beast::iequals(h.first, name); });
}

struct FakeHttpServer::Impl {
    // Held by pointer, and the acceptor in an optional, so that stop() can destroy both while Impl
    // and its records live on.
    std::unique_ptr<asio::io_context> io = std::make_unique<asio::io_context>();
    std::optional<tcp::acceptor> acceptor{std::in_place, *io};
    std::vector<std::thread> threads;

    mutable std::mutex mutex;
    Handler handler = [](const RecordedRequest&) { return FakeReply::json(R"({"result":""})"); };
    std::vector<RecordedRequest> requests;
    // Weak, because each timer belongs to its waiting coroutine; release_held() skips those
    // already gone.
    std::vector<std::weak_ptr<asio::steady_timer>> holds;
    std::size_t held = 0;
    bool stopped = false;

    // Waits until released or stopped; false when stopped.
    asio::awaitable<bool> wait_for_release(bool until_stop_only) {
        auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
        timer->expires_at(asio::steady_timer::time_point::max());
        {
            std::lock_guard lock(mutex);
            if (stopped) co_return false;
            // A wait that is not listed here cannot be woken by release_held(); it lasts until
            // stop() destroys the coroutine.
            if (!until_stop_only) {
                holds.push_back(timer);
                ++held;
            }
        }
        // Cancelling is the normal way out, and its error is ignored. The count drops only after
        // this resumes, so held_count() may lag briefly behind release_held().
        co_await timer->async_wait(kUseTuple);
        std::lock_guard lock(mutex);
        if (!until_stop_only) --held;
        co_return !stopped;
    }

    asio::awaitable<void> serve(tcp::socket socket, std::size_t connection) {
        beast::tcp_stream stream(std::move(socket));
        // Lives across requests, since a read may already have taken in bytes of the next one. The
        // parser, by contrast, serves a single message.
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(kBodyLimit);
            auto [read_error, n] = co_await http::async_read(stream, buffer, parser, kUseTuple);
            (void)n;
            if (read_error) break;
            http::request<http::string_body> request = parser.release();

            RecordedRequest recorded;
            recorded.connection = connection;
            recorded.method = std::string(request.method_string());
            recorded.target = std::string(request.target());
            for (const auto& field : request)
                recorded.headers.emplace_back(std::string(field.name_string()),
                                              std::string(field.value()));
            recorded.body = request.body();
            Handler current;
            {
                // The request is recorded before it is answered, so tests can see it while its
                // reply is delayed or held. The handler is copied and called outside the lock, so
                // it may itself use requests() or set_handler(); calls for different connections
                // can overlap.
                std::lock_guard lock(mutex);
                requests.push_back(recorded);
                current = handler;
            }
            FakeReply reply = current(recorded);
            // Must come before the head is built, as the added id changes Content-Length.
            if (!reply.as_written) reply.body = with_call_id(reply.body, recorded.body);
            // The delay runs before the hold, so a request with both counts as held only once the
            // delay is over.
            if (reply.delay.count() > 0) {
                asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
                co_await timer.async_wait(kUseTuple);
            }
            if (reply.hold && !co_await wait_for_release(false)) break;
            if (reply.action == FakeReply::Action::Close) break;

            // Declares the full body length even for HeadersThenHold, which leaves the client
            // waiting for bytes that do not come.
            std::string head = fmt::format(
                "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n", reply.status,
                reason_of(reply.status), reply.content_type, reply.body.size());
            std::string wire =
                reply.action == FakeReply::Action::HeadersThenHold ? head : head + reply.body;
            const bool answering = reply.action == FakeReply::Action::Answer;
            // Left out of Content-Length, so the client finds these bytes beyond the end of the
            // reply.
            if (answering && !reply.tail_delay) wire += reply.tail;
            auto [write_error, written] =
                co_await asio::async_write(stream.socket(), asio::buffer(wire), kUseTuple);
            (void)written;
            if (write_error) break;
            if (answering && reply.tail_delay && !reply.tail.empty()) {
                asio::steady_timer timer(co_await asio::this_coro::executor, *reply.tail_delay);
                co_await timer.async_wait(kUseTuple);
                auto [tail_error, tail_written] = co_await asio::async_write(
                    stream.socket(), asio::buffer(reply.tail), kUseTuple);
                (void)tail_written;
                if (tail_error) break;
            }
            if (reply.action == FakeReply::Action::HeadersThenHold) {
                co_await wait_for_release(true);
                break;
            }
            if (!request.keep_alive() || reply.close_after) break;
        }
        // The client may have closed first; the overloads taking an error code keep that from
        // throwing.
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }

    asio::awaitable<void> accept_loop(std::atomic<std::size_t>& connections) {
        for (;;) {
            // Each connection gets its own strand, so its coroutine and timer callbacks never run
            // at the same time despite the four threads.
            auto [error, socket] =
                co_await acceptor->async_accept(asio::make_strand(*io), kUseTuple);
            if (error) co_return;
            const std::size_t connection = ++connections;
            // Taken before the call because the socket is moved in another argument of it, and
            // arguments have no fixed order of evaluation.
            auto executor = socket.get_executor();
            asio::co_spawn(executor, serve(std::move(socket), connection), asio::detached);
        }
    }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
    // Port 0 lets the system choose; the real number can be read only after bind(). Listening
    // starts before the constructor returns, so clients can connect at once.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor->open(endpoint.protocol());
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen();
    port_ = impl_->acceptor->local_endpoint().port();
    // Queued before the threads start, since run() returns immediately when the context has no
    // work.
    asio::co_spawn(*impl_->io, impl_->accept_loop(connections_), asio::detached);
    for (int i = 0; i < 4; ++i) impl_->threads.emplace_back([this] { impl_->io->run(); });
}

FakeHttpServer::~FakeHttpServer() {
    stop();
}

std::string FakeHttpServer::base_url() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

void FakeHttpServer::set_handler(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

void FakeHttpServer::reply_with(FakeReply reply) {
    set_handler([reply](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::release_held() {
    std::lock_guard lock(impl_->mutex);
    for (auto& weak : impl_->holds) {
        if (auto timer = weak.lock())
            asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
    // Only requests waiting now are let go; a later hold needs another call.
    impl_->holds.clear();
}

std::size_t FakeHttpServer::held_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->held;
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Call it from outside the handler, as it joins the threads handlers run on. A handler that blocks
// also blocks this.
void FakeHttpServer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    // Destroying the stopped context destroys every pending connection
    // coroutine, which closes its socket; the listener goes with it.
    impl_->io->stop();
    for (std::thread& t : impl_->threads) t.join();
    impl_->threads.clear();
    // The acceptor is registered with the context, so it has to go first.
    impl_->acceptor.reset();
    impl_->io.reset();
}

}  // namespace zorv::testing
