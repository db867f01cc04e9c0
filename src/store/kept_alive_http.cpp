/*
 * Sends batches of HTTP requests over pooled sockets and reads the replies on the calling thread.
 * start() takes an idle socket or opens one and sends what it can at once; wait() runs one round
 * of poll() over the open exchanges, moves the ready ones on and hands over those that ended. A
 * round may end none, so a caller repeats wait() while in_flight() is not zero. The idle list is
 * shared between threads under a mutex; a batch has no lock. A socket belongs either to the pool
 * or to one exchange, and -1 marks an exchange that owns none.
 */
#include "store/kept_alive_http.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>

namespace zorv {

namespace http = boost::beast::http;
using SteadyClock = std::chrono::steady_clock;

KeptAliveConnections::KeptAliveConnections(PlainHttpEndpoint endpoint,
                                           std::chrono::milliseconds timeout)
    : endpoint_(std::move(endpoint)), timeout_(timeout) {}

KeptAliveConnections::~KeptAliveConnections() {
    for (int fd : idle_) ::close(fd);
}

// Hands out the socket given back last, without testing it. Whether the store has closed it shows
// only on use, and wait() then repeats the request on a new one.
int KeptAliveConnections::take_idle() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return -1;
    int fd = idle_.back();
    idle_.pop_back();
    return fd;
}

void KeptAliveConnections::give_back(int fd) {
    {
        std::lock_guard lock(mutex_);
        if (idle_.size() < kMaxIdle) {
            idle_.push_back(fd);
            return;
        }
    }
    ::close(fd);
}

// Tries the addresses in getaddrinfo's order until one connects. The socket turns non-blocking
// only after that, since wait() needs sends and receives that return at once.
int KeptAliveConnections::open_new() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(endpoint_.host.c_str(), endpoint_.port.c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) continue;
        // The connect is blocking, bounded by the call's time-out.
        timeval limit{};
        // A time-out of 1500 ms becomes 1 s and 500000 microseconds. Each address tried gets the
        // whole limit anew.
        limit.tv_sec = static_cast<time_t>(timeout_.count() / 1000);
        limit.tv_usec = static_cast<suseconds_t>((timeout_.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        if (::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            ::close(fd);
            // Resetting to -1 makes the loop go on to the next address and keeps a closed
            // descriptor from being returned.
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Owns its socket: whatever still holds a descriptor when it is destroyed closes it, so a batch
// dropped midway leaks none. Copying is off because two copies would close the same descriptor.
struct KeptAliveBatch::Exchange {
    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() {
        if (fd >= 0) ::close(fd);
    }

    std::size_t index = 0;
    int fd = -1;
    // True while on a pooled socket; it permits the one resend in wait().
    bool reused = false;
    std::string request;
    std::size_t written = 0;
    // Counts all reply bytes, interim answers included. Zero is what still allows a resend.
    std::size_t received = 0;
    SteadyClock::time_point started;
    std::optional<http::response_parser<http::string_body>> parser;
    boost::beast::flat_buffer input;

    // A Beast parser reads a single message, so each further one needs a new parser. Eager mode
    // lets put() go on from the header into the body, and lifting the body limit keeps large
    // replies from failing at Beast's default cap.
    void fresh_parser() {
        parser.emplace();
        parser->eager(true);
        parser->body_limit(boost::none);
    }
};

KeptAliveBatch::KeptAliveBatch(KeptAliveConnections& connections) : connections_(connections) {}

// Defined here because destroying the unique_ptrs needs the complete Exchange, which the header
// only declares.
KeptAliveBatch::~KeptAliveBatch() = default;

std::string KeptAliveBatch::request_text(std::string_view context, std::string_view body) const {
    const PlainHttpEndpoint& endpoint = connections_.endpoint();
    std::string text;
    // The fixed text takes 107 bytes, so 160 leaves 53 for the host header and the digits of the
    // length. A longer host only costs a reallocation.
    text.reserve(160 + endpoint.target.size() + context.size() + body.size());
    text.append("POST ").append(endpoint.target).append(" HTTP/1.1\r\nHost: ");
    text.append(endpoint.host_header);
    text.append("\r\nAccept: */*\r\nContent-Type: application/json\r\nX-Zorv-Context:");
    // With an empty context the header is still sent, with no value.
    if (!context.empty()) text.append(" ").append(context);
    text.append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    text.append(body);
    return text;
}

bool KeptAliveBatch::start(std::size_t index, std::string request) {
    auto exchange = std::make_unique<Exchange>();
    exchange->fd = connections_.take_idle();
    exchange->reused = exchange->fd >= 0;
    if (exchange->fd < 0) exchange->fd = connections_.open_new();
    if (exchange->fd < 0) return false;
    exchange->index = index;
    exchange->request = std::move(request);
    // The time limit runs from here, after the connection was opened, and a resend does not
    // restart it.
    exchange->started = SteadyClock::now();
    exchange->fresh_parser();
    // Sent at once: a request fits the socket's buffer, so it seldom has to
    // wait for poll(). A failure shows again in wait(), which handles it.
    ssize_t n =
        ::send(exchange->fd, exchange->request.data(), exchange->request.size(), MSG_NOSIGNAL);
    // A partial send leaves the rest to wait(); a failed one leaves `written` at 0, so wait()
    // starts from the first byte.
    if (n > 0) exchange->written = static_cast<std::size_t>(n);
    exchanges_.push_back(std::move(exchange));
    return true;
}

std::size_t KeptAliveBatch::in_flight() const {
    return exchanges_.size();
}

namespace {

enum class Step { Going, Ended, Broken };

}  // namespace

void KeptAliveBatch::wait(const std::function<void(std::size_t, KeptAliveResult)>& on_end) {
    if (exchanges_.empty()) return;
    auto now = SteadyClock::now();
    auto first_deadline = SteadyClock::time_point::max();
    // The entries start zeroed, so when poll() fails, as on a signal, no exchange looks ready and
    // only the time check below runs.
    std::vector<pollfd> polled(exchanges_.size());
    for (std::size_t i = 0; i < exchanges_.size(); ++i) {
        const Exchange& exchange = *exchanges_[i];
        polled[i].fd = exchange.fd;
        // Replies are polled for only once the whole request is out.
        polled[i].events =
            static_cast<short>(exchange.written < exchange.request.size() ? POLLOUT : POLLIN);
        first_deadline = std::min(first_deadline, exchange.started + connections_.timeout());
    }
    // Rounded up so that 2.3 ms left waits 3 ms instead of waking early and polling again. A
    // deadline already past gives 0, since a negative value would make poll() wait without end.
    auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(first_deadline - now).count();
    ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait_ms, 0)));
    now = SteadyClock::now();

    std::vector<std::unique_ptr<Exchange>> going;
    going.reserve(exchanges_.size());
    for (std::size_t i = 0; i < exchanges_.size(); ++i) {
        auto exchange = std::move(exchanges_[i]);
        KeptAliveResult result;
        Step step = Step::Going;
        if (polled[i].revents != 0) {
            if (exchange->written < exchange->request.size()) {
                // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of
                // a signal that would end the process.
                ssize_t n = ::send(exchange->fd, exchange->request.data() + exchange->written,
                                   exchange->request.size() - exchange->written, MSG_NOSIGNAL);
                if (n > 0) {
                    exchange->written += static_cast<std::size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    step = Step::Broken;
                }
            } else {
                auto space = exchange->input.prepare(64 * 1024);
                ssize_t n = ::recv(exchange->fd, space.data(), space.size(), 0);
                boost::beast::error_code ec;
                if (n > 0) {
                    exchange->input.commit(static_cast<std::size_t>(n));
                    exchange->received += static_cast<std::size_t>(n);
                    // One receive may hold an interim answer and the final one, hence the loop. It
                    // stops at a finished reply and leaves surplus bytes in `input`.
                    while (exchange->input.size() > 0 && !exchange->parser->is_done()) {
                        std::size_t used = exchange->parser->put(exchange->input.data(), ec);
                        exchange->input.consume(used);
                        if (ec) break;
                        // 100 / 100 is 1, so a 100 is skipped here; without the new parser the
                        // status test below would take it for a bad status.
                        if (exchange->parser->is_done() &&
                            exchange->parser->get().result_int() / 100 == 1)
                            exchange->fresh_parser();  // an interim answer; the final one follows
                    }
                    // Running out of bytes inside a message is no failure: what was not consumed
                    // stays in `input` for the next round.
                    if (ec == http::error::need_more) ec = {};
                } else if (n == 0) {
                    // A close before any reply byte counts as broken, which lets a reused
                    // connection be replaced below.
                    if (exchange->received == 0) {
                        step = Step::Broken;
                    } else {
                        // A reply with neither a length nor chunking ends when the connection
                        // closes. put_eof completes such a reply and reports an error for one cut
                        // short.
                        exchange->parser->put_eof(ec);
                    }
                } else if (errno != EAGAIN && errno != EINTR) {
                    step = Step::Broken;
                }
                auto& parser = *exchange->parser;
                if (step == Step::Going && ec) {
                    step = Step::Broken;
                } else if (step == Step::Going && parser.is_header_done() &&
                           parser.get().result_int() / 100 != 2) {
                    // As the libcurl client does: a status outside 2xx ends
                    // the exchange without reading its body.
                    result.end = KeptAliveResult::End::BadStatus;
                    result.status = parser.get().result_int();
                    step = Step::Ended;
                } else if (step == Step::Going && parser.is_done()) {
                    result.end = KeptAliveResult::End::Reply;
                    result.status = parser.get().result_int();
                    // Bytes left over would be read as the start of the next reply, so their
                    // connection is not pooled.
                    bool keep = parser.get().keep_alive() && exchange->input.size() == 0;
                    result.body = std::move(parser.get().body());
                    if (keep) {
                        connections_.give_back(exchange->fd);
                        // The pool owns the descriptor now, and another thread may already be
                        // using it; -1 keeps this exchange from closing it.
                        exchange->fd = -1;
                    }
                    step = Step::Ended;
                }
            }
        }
        if (step == Step::Broken && exchange->reused && exchange->received == 0) {
            // The store closed an idle connection: send again on a new one.
            ::close(exchange->fd);
            exchange->fd = connections_.open_new();
            // Clearing the flag limits this to one resend: a second break ends the exchange as
            // Failed.
            exchange->reused = false;
            // The whole request goes out again, beginning in the next wait(), which polls for
            // POLLOUT.
            exchange->written = 0;
            exchange->input.clear();
            exchange->fresh_parser();
            step = exchange->fd >= 0 ? Step::Going : Step::Broken;
        }
        // Checked after the reading, so a reply completed in this round counts even when its time
        // is up.
        if (step == Step::Going && now >= exchange->started + connections_.timeout()) {
            result.end = KeptAliveResult::End::TimedOut;
            result.bytes_received = exchange->received;
            result.elapsed_ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - exchange->started)
                    .count());
            step = Step::Ended;
        }
        if (step == Step::Going) {
            going.push_back(std::move(exchange));
            continue;
        }
        if (step == Step::Broken) result.end = KeptAliveResult::End::Failed;
        // Reached by each ended exchange whose socket was not pooled. After a bad status or a
        // time-out, the rest of the old reply could still arrive and be taken for the next one's.
        if (exchange->fd >= 0) ::close(exchange->fd);
        exchange->fd = -1;
        on_end(exchange->index, std::move(result));
    }
    // The list is replaced only after the last on_end, so a callback must leave starting exchanges
    // until wait() has returned.
    exchanges_ = std::move(going);
}

}  // namespace zorv
