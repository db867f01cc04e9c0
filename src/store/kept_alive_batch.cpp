#include "store/kept_alive_batch.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <optional>

#include "core/request_deadline.hpp"

namespace zorv {

namespace http = boost::beast::http;
using SteadyClock = std::chrono::steady_clock;

struct KeptAliveBatch::Exchange {
    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() {
        if (fd >= 0) ::close(fd);
    }

    std::size_t index = 0;
    int fd = -1;
    bool reused = false;
    bool connecting = false;                                // waiting for a new connection to open
    const std::vector<SocketAddress>* addresses = nullptr;  // the batch's, once looked up
    std::size_t next_address = 0;                           // the next of `addresses` to try
    std::string request;
    std::uint64_t call_id = 0;
    std::size_t written = 0;
    std::size_t received = 0;
    SteadyClock::time_point started;
    SteadyClock::time_point deadline;  // the limit, or the request's deadline when sooner
    std::optional<http::response_parser<http::string_body>> parser;
    boost::beast::flat_buffer input;
    std::string_view failed_step;
    int os_error = 0;

    void fresh_parser() {
        parser.emplace();
        parser->eager(true);
        parser->body_limit(boost::none);
    }

    void fail(std::string_view step, int error) {
        failed_step = step;
        os_error = error;
    }

    void close_connection() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

KeptAliveBatch::KeptAliveBatch(KeptAliveConnections& connections) : connections_(connections) {}

KeptAliveBatch::~KeptAliveBatch() = default;

std::string KeptAliveBatch::request_text(std::string_view context, std::string_view body) const {
    const PlainHttpEndpoint& endpoint = connections_.endpoint();
    std::string text;
    text.reserve(160 + endpoint.target.size() + context.size() + body.size());
    text.append("POST ").append(endpoint.target).append(" HTTP/1.1\r\nHost: ");
    text.append(endpoint.host_header);
    text.append("\r\nAccept: */*\r\nContent-Type: application/json\r\nX-Zorv-Context:");
    if (!context.empty()) text.append(" ").append(context);
    text.append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    text.append(body);
    return text;
}

std::optional<KeptAliveResult> KeptAliveBatch::start(std::size_t index, std::string request,
                                                     const RpcRequest& call, bool fresh) {
    auto exchange = std::make_unique<Exchange>();
    exchange->fd = fresh ? -1 : take_open_idle();
    exchange->reused = exchange->fd >= 0;
    exchange->started = SteadyClock::now();
    exchange->deadline =
        std::min(exchange->started + connections_.timeout(), RequestDeadline::cutoff());
    if (!exchange->reused) {
        // The name's lookup counts in the call's time: one that outlasts it
        // ends the call as timed out, unsent.
        const auto* addresses = addresses_by(exchange->deadline);
        if (addresses == nullptr) {
            KeptAliveResult timed_out;
            timed_out.end = KeptAliveResult::End::TimedOut;
            timed_out.elapsed_ms =
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      SteadyClock::now() - exchange->started)
                                      .count());
            return timed_out;
        }
        exchange->addresses = addresses;
        if (!connect(*exchange)) {
            KeptAliveResult failed;
            failed.failed_step = exchange->failed_step;
            failed.os_error = exchange->os_error;
            failed.ending = ExchangeEnding::Failed;
            return failed;
        }
    }
    exchange->index = index;
    exchange->request = std::move(request);
    exchange->call_id = call.id;
    exchange->fresh_parser();
    // Sent at once: a request fits the socket's buffer, so it seldom has to
    // wait for poll(). A failure shows again in wait(), which handles it.
    if (!exchange->connecting) {
        ssize_t n =
            ::send(exchange->fd, exchange->request.data(), exchange->request.size(), MSG_NOSIGNAL);
        if (n > 0) exchange->written = static_cast<std::size_t>(n);
    }
    exchanges_.push_back(std::move(exchange));
    return std::nullopt;
}

// An idle connection has nothing to read: anything readable is the store's
// end of it, or bytes nobody asked for (a second copy of an answer), which
// the next call would take for its own. Checked just before sending, so
// that no call reads them and a call which must not go twice is not sent
// into a connection already closed; one closed between the check and the
// send still reads as an unknown outcome.
int KeptAliveBatch::take_open_idle() {
    for (;;) {
        int fd = connections_.take_idle();
        if (fd < 0) return fd;
        pollfd polled{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&polled, 1, 0) == 0) return fd;
        ::close(fd);
    }
}

const std::vector<SocketAddress>* KeptAliveBatch::addresses_by(SteadyClock::time_point until) {
    if (!addresses_) addresses_ = connections_.resolve(until);
    return addresses_ ? &*addresses_ : nullptr;
}

std::size_t KeptAliveBatch::in_flight() const {
    return exchanges_.size();
}

void KeptAliveBatch::wait(const OnEnd& on_end) {
    if (exchanges_.empty()) return;
    auto first_deadline = SteadyClock::time_point::max();
    std::vector<pollfd> polled(exchanges_.size());
    for (std::size_t i = 0; i < exchanges_.size(); ++i) {
        const Exchange& exchange = *exchanges_[i];
        bool sending = exchange.connecting || exchange.written < exchange.request.size();
        polled[i].fd = exchange.fd;
        polled[i].events = static_cast<short>(sending ? POLLOUT : POLLIN);
        first_deadline = std::min(first_deadline, exchange.deadline);
    }
    auto wait_ms =
        std::chrono::ceil<std::chrono::milliseconds>(first_deadline - SteadyClock::now()).count();
    ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait_ms, 0)));
    auto now = SteadyClock::now();

    std::vector<std::unique_ptr<Exchange>> going;
    going.reserve(exchanges_.size());
    for (std::size_t i = 0; i < exchanges_.size(); ++i) {
        auto exchange = std::move(exchanges_[i]);
        KeptAliveResult result;
        Step step = Step::Going;
        if (polled[i].revents != 0) {
            if (exchange->connecting) {
                step = finish_connecting(*exchange);
            } else if (exchange->written < exchange->request.size()) {
                step = write(*exchange);
            } else {
                step = read(*exchange, result);
            }
        }
        if (step == Step::Going) step = expire(*exchange, now, result);
        if (step == Step::Going) {
            going.push_back(std::move(exchange));
        } else {
            end(*exchange, step, std::move(result), on_end);
        }
    }
    exchanges_ = std::move(going);
}

// Opens a connection to the next address of the exchange that takes one.
bool KeptAliveBatch::connect(Exchange& exchange) {
    Connecting connecting =
        KeptAliveConnections::connect_next(*exchange.addresses, exchange.next_address);
    if (connecting.fd < 0) {
        if (connecting.os_error != 0 || exchange.failed_step.empty())
            exchange.fail("connect", connecting.os_error);
        return false;
    }
    exchange.fd = connecting.fd;
    exchange.connecting = !connecting.done;
    return true;
}

KeptAliveBatch::Step KeptAliveBatch::finish_connecting(Exchange& exchange) {
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(exchange.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == EINPROGRESS || error == EALREADY) return Step::Going;
    if (error == 0) {
        exchange.connecting = false;
        return write(exchange);
    }
    exchange.close_connection();
    exchange.fail("connect", error);
    return connect(exchange) ? Step::Going : Step::Broken;
}

KeptAliveBatch::Step KeptAliveBatch::write(Exchange& exchange) {
    ssize_t n = ::send(exchange.fd, exchange.request.data() + exchange.written,
                       exchange.request.size() - exchange.written, MSG_NOSIGNAL);
    if (n > 0) {
        exchange.written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        exchange.fail("send", errno);
        return Step::Broken;
    }
    return Step::Going;
}

KeptAliveBatch::Step KeptAliveBatch::read(Exchange& exchange, KeptAliveResult& result) {
    auto space = exchange.input.prepare(64 * 1024);
    ssize_t n = ::recv(exchange.fd, space.data(), space.size(), 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return Step::Going;
        exchange.fail("receive", errno);
        return Step::Broken;
    }
    boost::beast::error_code ec;
    if (n == 0) {
        if (exchange.received == 0) {
            exchange.fail("receive (closed before the reply)", 0);
            return Step::Broken;
        }
        exchange.parser->put_eof(ec);
    } else {
        exchange.input.commit(static_cast<std::size_t>(n));
        exchange.received += static_cast<std::size_t>(n);
        while (exchange.input.size() > 0 && !exchange.parser->is_done()) {
            std::size_t used = exchange.parser->put(exchange.input.data(), ec);
            exchange.input.consume(used);
            if (ec) break;
            if (exchange.parser->is_done() && exchange.parser->get().result_int() / 100 == 1)
                exchange.fresh_parser();  // an interim answer; the final one follows
        }
        if (ec == http::error::need_more) ec = {};
    }
    if (ec) {
        exchange.fail("reply", 0);
        return Step::Broken;
    }
    return complete_reply(exchange, result);
}

KeptAliveBatch::Step KeptAliveBatch::complete_reply(Exchange& exchange, KeptAliveResult& result) {
    auto& parser = *exchange.parser;
    if (parser.is_header_done() && parser.get().result_int() / 100 != 2) {
        // As the libcurl client does: a status outside 2xx ends the
        // exchange without reading its body.
        result.end = KeptAliveResult::End::BadStatus;
        result.status = parser.get().result_int();
        return Step::Ended;
    }
    if (!parser.is_done()) return Step::Going;
    result.end = KeptAliveResult::End::Reply;
    result.status = parser.get().result_int();
    RpcRequest call;
    call.id = exchange.call_id;
    result.reply = read_call_reply(parser.get().body(), call);
    // Bytes after the answer are nobody's: the connection is out of step.
    bool keep =
        parser.get().keep_alive() && exchange.input.size() == 0 && keeps_connection(result.reply);
    if (keep) {
        connections_.give_back(exchange.fd);
        exchange.fd = -1;
    }
    return Step::Ended;
}

KeptAliveBatch::Step KeptAliveBatch::expire(Exchange& exchange, SteadyClock::time_point now,
                                            KeptAliveResult& result) const {
    if (now < exchange.deadline) return Step::Going;
    if (exchange.connecting) {
        // A connection that cannot be opened in time fails as libcurl's own
        // attempt would.
        exchange.fail("connect", ETIMEDOUT);
        return Step::Broken;
    }
    result.end = KeptAliveResult::End::TimedOut;
    result.bytes_received = exchange.received;
    result.elapsed_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - exchange.started).count());
    return Step::Ended;
}

void KeptAliveBatch::end(Exchange& exchange, Step step, KeptAliveResult result,
                         const OnEnd& on_end) {
    if (step == Step::Broken) {
        result.end = KeptAliveResult::End::Failed;
        result.failed_step = exchange.failed_step;
        result.os_error = exchange.os_error;
        // A reused connection that broke before any reply byte was closed by
        // the store while idle (an idle time-out, or a restart that closed
        // all the others too).
        result.ending = exchange.reused && exchange.received == 0 ? ExchangeEnding::ClosedWhileIdle
                                                                  : ExchangeEnding::Failed;
    } else if (result.end == KeptAliveResult::End::Reply) {
        result.ending = ending_of(result.reply);
    }
    result.request_sent = exchange.written == exchange.request.size();
    result.request_begun = exchange.written != 0;
    exchange.close_connection();
    on_end(exchange.index, std::move(result));
}

}  // namespace zorv
