#include "server/http_server.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "core/app_error.hpp"
#include "core/http_message_read.hpp"
#include "core/request_parser.hpp"
#include "server/application.hpp"
#include "server/file_body_write.hpp"
#include "server/http_date.hpp"
#include "server/socket_deadline.hpp"
#include "server/socket_path.hpp"
#include "server/stdout_log.hpp"

namespace zorv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using unix_socket = asio::local::stream_protocol;
using asio::use_awaitable;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

// The Date header, rebuilt at most once a second on each thread.
const std::string& cached_date() {
    thread_local std::chrono::system_clock::time_point::rep second = -1;
    thread_local std::string text;
    auto now = std::chrono::system_clock::now();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (s != second) {
        second = s;
        text = http_date(now);
    }
    return text;
}

// The short description of a connection failure that the log shows.
std::string describe(const beast::error_code& ec) {
    if (ec == http::error::partial_message) return "connection closed before message completed";
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return "message head is too large";
    if (ec == http::error::bad_method) return "invalid HTTP method parsed";
    if (ec == http::error::bad_version) return "invalid HTTP version parsed";
    if (ec == http::error::bad_target) return "invalid URI";
    if (ec == http::error::bad_transfer_encoding) return "invalid or untrusted Transfer-Encoding";
    if (ec.category() == http::make_error_code(http::error::bad_field).category())
        return "invalid HTTP request parsed";
    return "connection error";
}

bool is_parse_error(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_field).category() &&
           ec != http::error::partial_message && ec != http::error::end_of_stream;
}

// Waits for an answer worked out on another thread: `start(resume)` hands
// the work over, and `resume(work)`, called there, runs `work` and posts its
// answer, or the exception it threw, straight to this coroutine's own event
// loop, queued behind nothing but that loop's own work. The exception is
// thrown here, in the coroutine: none ends a pool's thread (and the process).
template <typename Answer, typename Start>
asio::awaitable<Answer> answered_on_this_loop(Start start) {
    const auto loop = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(use_awaitable),
                                            void(std::exception_ptr, Answer)>(
        [&](auto handler) {
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            start([waiting, loop](const auto& work) {
                std::exception_ptr thrown;
                Answer answer{};
                try {
                    answer = work();
                } catch (...) {
                    thrown = std::current_exception();
                }
                asio::post(loop, [waiting, thrown, answer = std::move(answer)]() mutable {
                    std::move (*waiting)(thrown, std::move(answer));
                });
            });
        },
        use_awaitable);
}

// A search goes from the connection straight to the application's search
// pool (no handler thread waits for it) and the connection resumes on its
// own event loop with the answer. When the pool is full the busy answer
// comes at once, from here. Searches still waiting at shutdown are dropped
// with their connections, as queued handlers are.
asio::awaitable<Response> handle_on_search_pool(std::shared_ptr<const Application> app,
                                                std::shared_ptr<const Request> request) {
    std::optional<Response> answer =
        co_await answered_on_this_loop<std::optional<Response>>([&](auto resume) {
            const bool queued = app->search_pool().try_post([app, request, resume] {
                resume([&] { return std::optional<Response>(app->handle(*request)); });
            });
            if (!queued) resume([] { return std::optional<Response>(); });
        });
    if (answer) co_return std::move(*answer);
    co_return app->handle_busy(*request);
}

Request to_request(http::request<http::string_body>&& message, bool body_too_large) {
    Request request;
    request.method_text = std::string(message.method_string());
    request.method = parse_method(request.method_text);
    request.target = std::string(message.target());
    for (const auto& field : message)
        request.headers.add(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body());
    request.body_too_large = body_too_large;
    return request;
}

http::response<http::string_body> to_message(Response&& response, unsigned version, bool head,
                                             bool keep_alive) {
    http::response<http::string_body> message;
    message.version(version);
    message.result(static_cast<unsigned>(response.status));
    for (auto& [name, value] : response.headers.fields()) message.insert(name, value);
    message.set(http::field::date, cached_date());
    // A file body is sent after the head, by `write_response`.
    std::uint64_t length = response.body_file ? response.body_file->size() : response.body.size();
    if (!head && !response.body_file) message.body() = std::move(response.body);
    // A 304 has no content; a length there would have to be the 200's.
    if (response.status != 304) message.content_length(length);
    message.keep_alive(keep_alive);
    return message;
}

// Writes the answer: its head with the string body, then a file body if it
// has one (never for HEAD, which is sent the length alone).
asio::awaitable<beast::error_code> write_response(unix_socket::socket& socket, Response&& response,
                                                  unsigned version, bool head, bool keep_alive) {
    std::shared_ptr<const BodyFile> file = response.body_file;
    auto message = to_message(std::move(response), version, head, keep_alive);
    auto [ec, n] = co_await http::async_write(socket, message, as_tuple_awaitable);
    if (ec || head || !file) co_return ec;
    co_return co_await write_file_body(socket, *file);
}

// A handler runs on the handler pool and its answer comes straight back to
// the connection's own event loop. (co_spawn onto the pool would post the
// finished coroutine's result through the pool first, behind every handler
// waiting there, so under load an answer ready at once would wait for them.)
asio::awaitable<Response> handle_on_pool(std::shared_ptr<const Application> app,
                                         std::shared_ptr<const Request> request,
                                         asio::thread_pool::executor_type handler_pool) {
    co_return co_await answered_on_this_loop<Response>([&](auto resume) {
        asio::post(handler_pool,
                   [app, request, resume] { resume([&] { return app->handle(*request); }); });
    });
}

asio::awaitable<void> write_error_answer(unix_socket::socket& socket, unsigned status,
                                         unsigned version) {
    Response response = Response::empty(static_cast<int>(status));
    response.headers.set("x-content-type-options", "nosniff");
    auto message = to_message(std::move(response), version == 10 ? 10 : 11, false, false);
    co_await http::async_write(socket, message, as_tuple_awaitable);
}

// After answering a request whose body was not read: stop sending, then read
// and drop what the client still sends for a moment, so closing does not
// reset the connection before the client has read the answer.
asio::awaitable<void> drain(unix_socket::socket& socket) {
    SocketDeadline deadline(socket);
    deadline.start(std::chrono::seconds(2));
    std::vector<char> scratch(64 * 1024);
    std::size_t total = 0;
    while (total < 8 * kMaxBodyBytes) {
        auto [ec, n] = co_await deadline.async_read_some(asio::buffer(scratch), as_tuple_awaitable);
        if (ec) break;
        total += n;
    }
}

void shutdown_send(unix_socket::socket& socket) {
    beast::error_code ec;
    socket.shutdown(unix_socket::socket::shutdown_send, ec);
    if (ec && ec != asio::error::not_connected)
        log_error(kLogTarget, "Connection error: {}", "error shutting down connection");
}

asio::awaitable<void> serve_connection(unix_socket::socket socket,
                                       std::shared_ptr<const Application> app,
                                       asio::thread_pool::executor_type handler_pool,
                                       std::chrono::milliseconds head_timeout) {
    beast::flat_buffer buffer;
    // Started once a request's first byte has come and more must be waited
    // for: its head and its body together must arrive within the time-out, so
    // an unfinished request cannot hold its connection (and its buffers)
    // forever. An idle connection between requests has no deadline. Requests
    // are read through it; one whose bytes all came is answered even when the
    // deadline passed in the same moment.
    SocketDeadline request_deadline(socket);
    auto arm_request_timer = [&] { request_deadline.start(head_timeout); };
    auto stop_request_timer = [&] { request_deadline.stop(); };
    while (true) {
        RequestParser parser;
        parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
        parser.field_limit(kMaxHeaderFields);
        // The body limit is applied after the head so an oversized body still
        // reaches a handler, which answers it (413, or its own refusal).
        parser.body_limit(boost::none);

        HeadLimit head_limit{kMaxHeadBytes};
        auto ec = co_await read_http_message(request_deadline, buffer, parser, ReadUntil::HeadDone,
                                             head_limit, arm_request_timer);
        if (ec == http::error::end_of_stream) {
            shutdown_send(socket);
            co_return;
        }
        if (ec && request_deadline.expired()) {
            log_error(kLogTarget, "Connection error: {}", "request head not completed in time");
            co_return;
        }
        if (ec) {
            log_error(kLogTarget, "Connection error: {}", describe(ec));
            if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
                co_await write_error_answer(socket, 431, 11);
                shutdown_send(socket);
                co_await drain(socket);
            } else if (ec == http::error::bad_transfer_encoding) {
                // Framing that cannot be trusted (HTTP/1.0 with
                // Transfer-Encoding, a coding named twice or beside a
                // Content-Length): its body is never read, so nothing more
                // is read on the connection.
                co_await write_error_answer(socket, 400, parser.get().version());
                shutdown_send(socket);
                co_await drain(socket);
            } else if (is_parse_error(ec)) {
                co_await write_error_answer(socket, 400, 11);
            }
            co_return;
        }
        auto& head = parser.get();
        if (has_unsupported_transfer_encoding(head.base())) {
            log_error(kLogTarget, "Connection error: {}", "unsupported transfer coding");
            co_await write_error_answer(socket, 501, head.version());
            shutdown_send(socket);
            co_await drain(socket);
            co_return;
        }

        bool too_large = false;
        auto length = parser.content_length();
        if (length && *length > kMaxBodyBytes) {
            too_large = true;
        } else if (!parser.is_done()) {
            // An HTTP/1.0 client knows no 1xx answer: its expectation is
            // ignored and its body read as it comes.
            if (auto expect = head[http::field::expect];
                head.version() >= 11 && beast::iequals(expect, "100-continue")) {
                http::response<http::empty_body> go_on{http::status::continue_, head.version()};
                auto [wec, wn] = co_await http::async_write(socket, go_on, as_tuple_awaitable);
                if (wec) {
                    log_error(kLogTarget, "Connection error: {}", "error writing to connection");
                    co_return;
                }
            }
            parser.body_limit(kMaxBodyBytes);
            auto bec =
                co_await read_http_message(request_deadline, buffer, parser, ReadUntil::MessageDone,
                                           head_limit, arm_request_timer);
            if (bec && request_deadline.expired()) {
                log_error(kLogTarget, "Connection error: {}", "request body not completed in time");
                co_return;
            }
            if (bec == http::error::body_limit) {
                too_large = true;
            } else if (bec) {
                log_error(kLogTarget, "Connection error: {}", describe(bec));
                if (bec == http::error::header_limit) {
                    // A chunk line or trailers past the head's limits.
                    co_await write_error_answer(socket, 431, head.version());
                    shutdown_send(socket);
                    co_await drain(socket);
                } else if (is_parse_error(bec)) {
                    co_await write_error_answer(socket, 400, head.version());
                }
                co_return;
            }
        }

        stop_request_timer();
        unsigned version = head.version();
        // After an unread body the stream cannot carry another request.
        bool keep_alive = head.keep_alive() && !too_large;
        auto request = std::make_shared<Request>(to_request(parser.release(), too_large));
        request->arrived = std::chrono::steady_clock::now();
        bool is_head = request->method == Method::Head;

        Response response;
        // What escapes the application's own catch (its ERROR line failed,
        // the answer could not be handed back) still answers this request.
        std::exception_ptr thrown;
        try {
            const Runs runs = app->runs(*request);
            if (runs == Runs::Inline) {
                response = app->handle(*request);
            } else if (runs == Runs::OnSearchPool) {
                response = co_await handle_on_search_pool(app, request);
            } else {
                response = co_await handle_on_pool(app, request, handler_pool);
            }
        } catch (...) {
            thrown = std::current_exception();
        }
        if (thrown) response = app->answer_thrown(*request, thrown);

        auto wec =
            co_await write_response(socket, std::move(response), version, is_head, keep_alive);
        if (wec) {
            log_error(kLogTarget, "Connection error: {}", "error writing to connection");
            co_return;
        }
        if (!keep_alive) {
            shutdown_send(socket);
            if (too_large) co_await drain(socket);
            co_return;
        }
    }
}

}  // namespace

struct HttpServer::Impl {
    std::shared_ptr<const Application> app;
    ServerOptions options;
    // One event loop a network thread, each connection living on one of
    // them. The first also runs the accept loop and the signal handler.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    std::size_t next_loop = 0;
    std::unique_ptr<asio::thread_pool> handlers;
    // The accept loop, the signal handler and stop() run on this strand, so
    // closing the acceptor never races with an accept being started.
    std::optional<asio::strand<asio::io_context::executor_type>> control;
    std::optional<unix_socket::acceptor> acceptor;
    // Lives as long as the server, so a second signal during the shutdown
    // does not cut it short.
    std::unique_ptr<asio::signal_set> signals;

    void make_loops() {
        for (std::size_t i = 0; i < options.io_threads; ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            keep_running.push_back(asio::make_work_guard(*loops.back()));
        }
        control.emplace(asio::make_strand(*loops.front()));
        acceptor.emplace(*loops.front());
    }

    // Stops accepting, removes the socket file and ends every loop's run().
    void shut_down() {
        beast::error_code ignored;
        acceptor->close(ignored);
        ::unlink(options.socket_path.c_str());
        log_info(kLogTarget, "zorv_biz_ui stopped");
        for (auto& loop : loops) loop->stop();
    }

    // Where the next connection lives: the loops take turns.
    asio::any_io_executor next_connection_executor() {
        return loops[next_loop++ % loops.size()]->get_executor();
    }

    asio::awaitable<void> accept_loop() {
        asio::steady_timer accept_pause(*control);
        auto last_accept_log = std::chrono::steady_clock::time_point{};
        while (acceptor->is_open()) {
            auto executor = next_connection_executor();
            auto [ec, socket] = co_await acceptor->async_accept(executor, as_tuple_awaitable);
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            if (ec) {
                // Out of file handles and the like: the error repeats until a
                // connection ends, so pause instead of spinning, and log at
                // most once a second.
                auto now = std::chrono::steady_clock::now();
                if (now - last_accept_log >= std::chrono::seconds(1)) {
                    last_accept_log = now;
                    // Accept errors are the system's (EMFILE, ENFILE, ENOBUFS);
                    // their text comes without a call through the error
                    // category, which the sanitizer builds cannot check
                    // while no file handle is free.
                    log_error(kLogTarget, "Accept error: {} (os error {})",
                              std::strerror(ec.value()), ec.value());
                }
                accept_pause.expires_after(std::chrono::milliseconds(50));
                co_await accept_pause.async_wait(as_tuple_awaitable);
                continue;
            }
            asio::co_spawn(executor,
                           serve_connection(std::move(socket), app, handlers->get_executor(),
                                            options.head_timeout),
                           [](std::exception_ptr e) {
                               if (!e) return;
                               try {
                                   std::rethrow_exception(e);
                               } catch (const std::exception& ex) {
                                   log_error(kLogTarget, "Connection error: {}", ex.what());
                               }
                           });
        }
    }
};

HttpServer::HttpServer(std::shared_ptr<const Application> app, ServerOptions options)
    : impl_(std::make_unique<Impl>()) {
    impl_->app = std::move(app);
    impl_->options = std::move(options);
    if (impl_->options.io_threads == 0) impl_->options.io_threads = available_processors();
    if (impl_->options.handler_threads == 0) impl_->options.handler_threads = 1;
    impl_->handlers = std::make_unique<asio::thread_pool>(impl_->options.handler_threads);
    impl_->make_loops();
}

HttpServer::~HttpServer() {
    // Handlers queued but not started are dropped with the pool; it goes
    // before the network context because waiting connections live in it.
    impl_->handlers->stop();
    impl_->handlers->join();
    impl_->handlers.reset();
    impl_->app->search_pool().drop_waiting_and_wait();
}

void HttpServer::stop() {
    asio::post(*impl_->control, [impl = impl_.get()] { impl->shut_down(); });
}

Expected<Ok, BindError> HttpServer::bind() {
    // Signals are taken over before the socket file exists, so a stop that
    // comes while starting still removes it (handled once run() starts).
    impl_->signals = std::make_unique<asio::signal_set>(*impl_->control, SIGINT, SIGTERM);
    impl_->signals->async_wait([impl = impl_.get()](const beast::error_code& ec, int signal) {
        if (ec) return;
        log_info(kLogTarget, "Received {}, shutting down", signal == SIGINT ? "SIGINT" : "SIGTERM");
        impl->shut_down();
    });
    const std::string& path = impl_->options.socket_path;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return unexpected(
                BindError{BindError::Kind::Directory,
                          "cannot create " + parent.string() + ": " + os_error_text(ec)});
    }
    ::unlink(path.c_str());
    if (path.size() >= kMaxSocketPath)
        return unexpected(BindError{BindError::Kind::Bind, "path must be shorter than SUN_LEN"});
    beast::error_code ec;
    auto& acceptor = *impl_->acceptor;
    acceptor.open(unix_socket(), ec);
    if (!ec) acceptor.bind(unix_socket::endpoint(path), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        acceptor.close(ignored);
        return unexpected(BindError{BindError::Kind::Bind, os_error_text(ec)});
    }
    return Ok{};
}

void HttpServer::run() {
    asio::co_spawn(*impl_->control, impl_->accept_loop(), asio::detached);

    auto& loops = impl_->loops;
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < impl_->options.io_threads; ++i) {
        asio::io_context& loop = *loops[i % loops.size()];
        threads.emplace_back([&loop] { loop.run(); });
    }
    loops.front()->run();
    for (auto& t : threads) t.join();
    // Handlers already running finish; their answers are not sent.
    impl_->handlers->stop();
    impl_->handlers->join();
    impl_->app->search_pool().drop_waiting_and_wait();
}

}  // namespace zorv
