#include "vadu_local/http/http_server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/http_message_read.hpp"
#include "vadu_local/http/body_files.hpp"
#include "vadu_local/http/body_read.hpp"
#include "vadu_local/http/connection_table.hpp"
#include "vadu_local/http/incoming_body.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/work/hand_off.hpp"
#include "vadu_local/work/read_apart.hpp"

namespace zorv::vadu {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kPathPrefix = "/zorv_vadu_";
constexpr std::string_view kPathSuffix = "/rpc";
constexpr std::chrono::seconds kWriteTimeout{30};
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::chrono::milliseconds kAcceptPause{100};
// Enough for another loop to close a connection it was asked to.
constexpr std::chrono::milliseconds kLetGoPause{2};
// A request head, and the trailers of a chunked body with it, fit in this.
constexpr std::size_t kMaxHeadBytes = 8 * 1024;

using Response = http::response<http::string_body>;
using Request = http::request<IncomingBody>;

Response text_response(http::status status, std::string body, unsigned version) {
    Response response(status, version);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// The host part of a Host header's value, a bracketed IPv6 address in its
// brackets, the port (any number) dropped; none when the value is no
// host[:port].
std::optional<std::string_view> host_part(std::string_view value) {
    std::string_view host = value;
    std::string_view port;
    if (value.starts_with('[')) {
        const auto close = value.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = value.substr(0, close + 1);
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else if (const auto colon = value.find(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    if (host.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return host;
}

// Whether `host` (a Host header's host part) names this store: `localhost`,
// a loopback address, the address the connection came to (`local`), or a
// name given with --allow-host (`extra`). An address literal cannot be
// rebound to another machine, nor a loopback name; any other name could be
// made to point here by whoever owns it, which is how a page on another
// site would reach the store (DNS rebinding).
bool is_own_host(std::string_view host, const asio::ip::address& local,
                 const std::vector<std::string>& extra) {
    if (beast::iequals(host, "localhost")) return true;
    for (const std::string& name : extra)
        if (beast::iequals(host, name)) return true;
    boost::system::error_code error;
    asio::ip::address address;
    if (host.front() == '[') {
        if (host.back() != ']') return false;
        address = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), error);
    } else {
        address = asio::ip::make_address_v4(std::string(host), error);
    }
    if (error) return false;
    if (address.is_loopback() || (address == local && !local.is_unspecified())) return true;
    // An IPv4 client of a server listening on both kinds of address.
    return local.is_v6() && local.to_v6().is_v4_mapped() && address.is_v4() &&
           address.to_v4() == asio::ip::make_address_v4(asio::ip::v4_mapped, local.to_v6());
}

// Why a request whose head has `fields`, come to the address `local`, is not
// for this store; none when it is. Its Host must be one, and name this store.
std::optional<std::string> misdirected(const http::fields& fields, const asio::ip::address& local,
                                       const std::vector<std::string>& extra) {
    const auto [first, last] = fields.equal_range(http::field::host);
    if (first == last) return std::string("the request has no Host header");
    if (std::next(first) != last) return std::string("the request has more than one Host header");
    const std::string_view value = first->value();
    const auto host = host_part(value);
    if (!host || !is_own_host(*host, local, extra))
        return fmt::format("the Host header names '{}', which is not one of the store's names",
                           value);
    return std::nullopt;
}

// The answer to a request for another host: 421, and a JSON-RPC error that
// says why and what the store answers to.
Response misdirected_response(std::string_view cause) {
    nlohmann::json reply = {
        {"jsonrpc", "2.0"},
        {"id", nullptr},
        {"error",
         {{"code", rpc_code::kInvalidRequest},
          {"message",
           fmt::format("Misdirected request: {}; the store answers only requests for localhost, a "
                       "loopback address, the address it listens on and the names given with "
                       "--allow-host. The request was not run",
                       cause)}}}};
    Response response(http::status::misdirected_request, 11);
    response.set(http::field::content_type, "application/json");
    // A header's bytes may be no UTF-8: never fail on them.
    response.body() = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    response.prepare_payload();
    return response;
}

// The domain named by an RPC endpoint path, or empty when the path is none.
std::string_view domain_of_path(std::string_view target) {
    if (!target.starts_with(kPathPrefix) || !target.ends_with(kPathSuffix)) return {};
    std::string_view domain =
        target.substr(kPathPrefix.size(), target.size() - kPathPrefix.size() - kPathSuffix.size());
    return is_known_domain(domain) ? domain : std::string_view();
}

// Whether the peer of `socket` has closed its end: a client that gave up on
// its request closes the connection, which then reads as its end with
// nothing after the request. A client that only stops sending (a
// half-close) reads the same and counts as gone too, though it may still
// read the answer: that is how a client tells a server it gave up. Safe from the writer thread
// while the connection waits for the write's reply: the socket stays open and nothing else reads it
// meanwhile.
bool peer_closed(int socket) {
    char byte;
    ssize_t peeked;
    do {
        peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (peeked < 0 && errno == EINTR);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The reply body of a write once the writer thread has made it durable,
// resuming on the connection's own executor: the thread goes on serving
// other connections in the meantime.
asio::awaitable<std::string> written(WriterThread& writer, PendingWrite write,
                                     WriterThread::Clock::time_point head_at, int socket) {
    co_return co_await handed_off<std::string>([&](Deliver<std::string> deliver) {
        writer.submit(std::move(write), std::move(deliver), head_at,
                      [socket] { return peer_closed(socket); });
    });
}

// A large request's body as it is handed to a checking thread: read into
// memory, or in its file, read back there.
using BodyToCheck = std::variant<std::string, std::unique_ptr<BodyFiles::File>>;

// The body to check, in memory: a body read back from its file, its file
// closed (its space freed) as soon as it is; what could not be read back
// is none.
std::optional<std::string> body_in_memory(BodyToCheck& body) {
    if (auto* text = std::get_if<std::string>(&body)) return std::move(*text);
    auto& file = std::get<std::unique_ptr<BodyFiles::File>>(body);
    auto read = file->read_back();
    file.reset();
    if (!read) {
        log_line(fmt::format("a request's body could not be read back: {}", read.error()));
        return std::nullopt;
    }
    return std::move(*read);
}

// The prepared call of a request checked on a checking thread, resuming on
// the connection's own executor: the loop goes on serving its other
// connections meanwhile. The refusal of a check that never ran (or threw),
// the stop's when a stop past its bound came first. A write takes the
// body's `claim` on the disks, fitted to its record.
asio::awaitable<PreparedCall> checked_apart(WorkPool& checks, RpcDispatcher& dispatcher,
                                            BodyFiles& files, WorkPool::Terms terms,
                                            std::string domain, std::optional<std::string> context,
                                            BodyToCheck body, std::shared_ptr<BodyRoom::Held> held,
                                            DiskReserve::Claim claim) {
    // The check owns what it reads: a stop may answer the request, and the
    // connection go on, while the check still runs. The body's share of the
    // room goes with it, given back as the check (and the body) goes.
    auto owned = std::make_shared<BodyToCheck>(std::move(body));
    auto claimed = std::make_shared<DiskReserve::Claim>(std::move(claim));
    co_return co_await run_apart<PreparedCall>(
        checks, std::move(terms),
        [&dispatcher, &files, domain = std::move(domain), context = std::move(context), owned,
         held = std::move(held), claimed]() -> PreparedCall {
            std::optional<std::string> text = body_in_memory(*owned);
            if (!text) return internal_error_reply();
            PreparedCall call = dispatcher.prepare(domain, context, *text);
            // The record is known only now, and may be written out larger
            // than its body: fitted here, off the loop.
            auto* write = std::get_if<PendingWrite>(&call);
            if (!write) return call;
            if (auto refused = files.fit_record(*claimed, write->record_bytes))
                return write->reply(
                    unexpected(WriteFailure{WriteFailure::Kind::DiskShort, refused->cause}));
            write->claim = std::move(*claimed);
            return call;
        },
        [](Refusal why) -> PreparedCall { return check_refused_reply(why); });
}

Response rpc_response(std::string body, unsigned version) {
    Response response(http::status::ok, version);
    response.set(http::field::content_type, "application/json");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

asio::awaitable<Response> answer(Request& request, WriterThread::Clock::time_point head_at,
                                 int socket, std::optional<BodyRoom::Held> held,
                                 const HttpServer::Parts& parts,
                                 std::chrono::milliseconds read_wait) {
    std::string_view target = request.target();
    std::string_view domain = domain_of_path(target);
    if (domain.empty())
        co_return text_response(http::status::not_found, "Not Found\n", request.version());
    if (request.method() != http::verb::post) {
        Response response = text_response(http::status::method_not_allowed, "Method Not Allowed\n",
                                          request.version());
        response.set(http::field::allow, "POST");
        co_return response;
    }
    std::optional<std::string> context;
    if (auto it = request.find("X-Zorv-Context"); it != request.end())
        context = std::string(it->value());

    // A small request's check costs less than handing it to another thread;
    // a large one's would hold the loop. (No co_await inside a conditional
    // operator or an argument list: GCC 12 destroys such temporaries twice.)
    PreparedCall call;
    std::shared_ptr<BodyRoom::Held> share;
    IncomingBody::value_type& incoming = request.body();
    // The body's claim on the disks goes with its write, and is given back
    // here when there is none.
    DiskReserve::Claim claim =
        incoming.file ? incoming.file->take_claim() : std::move(incoming.claim);
    const std::size_t bytes = incoming.file ? incoming.file->size() : incoming.text.size();
    if (checked_in_place(bytes)) {
        call = parts.dispatcher.prepare(domain, context, incoming.text);
    } else {
        // A check that has not started when the write's wait is over never
        // starts, nor one whose client has gone: nobody waits for it.
        WorkPool::Terms checked{bytes <= kShortCheckBytes ? JobSize::Short : JobSize::Long,
                                head_at + parts.writer.max_wait(),
                                [socket] { return peer_closed(socket); }};
        BodyToCheck body;
        if (incoming.file)
            body = std::move(incoming.file);
        else
            body = std::move(incoming.text);
        // The body's share of the room is given back once the request is
        // answered and its check has ended: the text it becomes waits for
        // the disk as long as the write does.
        share = std::make_shared<BodyRoom::Held>(held ? std::move(*held) : BodyRoom::Held());
        call = co_await checked_apart(parts.checks, parts.dispatcher, parts.files,
                                      std::move(checked), std::string(domain), std::move(context),
                                      std::move(body), share, std::move(claim));
    }
    if (auto* reply = std::get_if<std::string>(&call))
        co_return rpc_response(std::move(*reply), request.version());
    if (auto* read = std::get_if<PendingRead>(&call)) {
        // A read has its request's time too, and asks for its client.
        std::string reply =
            co_await read_apart(parts.reads, std::move(*read), kGetInPlaceBytes,
                                WorkPool::Terms{JobSize::Short, head_at + read_wait,
                                                [socket] { return peer_closed(socket); }});
        co_return rpc_response(std::move(reply), request.version());
    }
    auto& write = std::get<PendingWrite>(call);
    if (claim) write.claim = std::move(claim);
    std::string reply = co_await written(parts.writer, std::move(write), head_at, socket);
    co_return rpc_response(std::move(reply), request.version());
}

// Whether the client waits for `100 Continue` before it sends the body of
// the request whose head `parser` holds: it asked to, and none of the body
// has come yet.
bool awaits_continue(const IncomingRequestParser& parser, const beast::flat_buffer& buffer) {
    const auto& head = parser.get();
    if (head.version() < 11 || buffer.size() > 0 || parser.is_done()) return false;
    auto expect = head.find(http::field::expect);
    return expect != head.end() && beast::iequals(expect->value(), "100-continue");
}

// Tells a client that waits for it that its body will be read; the stream
// then expires at `head_deadline` again.
asio::awaitable<beast::error_code> send_continue(
    beast::tcp_stream& stream, std::chrono::steady_clock::time_point head_deadline) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream.expires_after(kWriteTimeout);
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(kContinue), kUseTuple);
    (void)written;
    // A small body that follows has what its head had; a larger one is cut
    // by its own bounds only (read_body).
    stream.expires_at(head_deadline);
    co_return error;
}

// How reading a request ended, for its answer.
enum class ReadEnd {
    Whole,          // read whole: answered by its call
    Gone,           // its client went, or a stop came before any of it: no answer
    Stopped,        // a stop came part-way through it
    NoRoom,         // its body waited for room in memory too long (BodyEnd::NoRoom)
    Refused,        // its body was refused at its head or as it came (BodyEnd::Refused)
    Misdirected,    // its Host is not one of the store's names: refused at its head
    TooSlow,        // its body came too slowly
    UnknownCoding,  // a transfer coding the store does not read
    HeadTooLarge,   // a head or trailers over the limit
    BodyTooLarge,
    Malformed,
};

// `error`: what ended its reading; `any_byte`: some of it had come;
// `misdirected`: its head is not for this store.
ReadEnd read_end(beast::error_code error, BodyEnd body, bool bad_coding, bool misdirected,
                 bool stopping, bool any_byte) {
    // A request still being read when a stop came is not taken, even when
    // its last bytes had come by then; one that waited for room, or was cut,
    // is refused as stopping too.
    if (stopping && (!error || error == asio::error::operation_aborted))
        return any_byte ? ReadEnd::Stopped : ReadEnd::Gone;
    if (misdirected) return ReadEnd::Misdirected;
    switch (body) {
        case BodyEnd::Read:
            break;
        case BodyEnd::TooSlow:
            return ReadEnd::TooSlow;
        case BodyEnd::NoRoom:
            return ReadEnd::NoRoom;
        case BodyEnd::Refused:
            return ReadEnd::Refused;
    }
    if (bad_coding) return ReadEnd::UnknownCoding;
    if (error == http::error::header_limit) return ReadEnd::HeadTooLarge;
    if (error == http::error::body_limit) return ReadEnd::BodyTooLarge;
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == asio::error::connection_reset || error == asio::error::eof)
        return ReadEnd::Gone;
    return error ? ReadEnd::Malformed : ReadEnd::Whole;
}

// The answer to a request refused as it was read; its connection then
// closes, the rest of what its client sends never read. `refused`: why its
// body was refused; `misdirected`: why its head is not for this store.
Response refusal(ReadEnd end, const std::optional<BodyRefusal>& refused,
                 const std::optional<std::string>& misdirected) {
    switch (end) {
        case ReadEnd::Misdirected:
            if (!misdirected) break;
            return misdirected_response(*misdirected);
        case ReadEnd::Stopped:
            return rpc_response(stopping_reply(), 11);
        case ReadEnd::NoRoom:
            return rpc_response(
                store_busy_reply("too many large requests are being checked: no room in memory "
                                 "(--max-held-body-bytes) came free within the time the request "
                                 "may wait"),
                11);
        case ReadEnd::Refused:
            if (!refused) break;
            // A disk that refused its bytes is no busy store.
            return rpc_response(refused->kind == BodyRefusal::Kind::Failed
                                    ? body_not_stored_reply(refused->cause)
                                    : store_busy_reply(refused->cause),
                                11);
        case ReadEnd::TooSlow:
            return rpc_response(too_slow_reply(), 11);
        case ReadEnd::UnknownCoding:
            return text_response(http::status::not_implemented, "Not Implemented\n", 11);
        case ReadEnd::HeadTooLarge:
            return text_response(http::status::request_header_fields_too_large,
                                 "Request Header Fields Too Large\n", 11);
        case ReadEnd::BodyTooLarge:
            return text_response(http::status::payload_too_large, "Payload Too Large\n", 11);
        case ReadEnd::Whole:
        case ReadEnd::Gone:
        case ReadEnd::Malformed:
            break;
    }
    return text_response(http::status::bad_request, "Bad Request\n", 11);
}

// Reads and drops what the client still sends after its last answer, for a
// while: a client still sending (an oversized body) would get a reset that
// may swallow the answer if the socket closed right away. Its buffer is
// taken only now.
asio::awaitable<void> linger(beast::tcp_stream& stream, const ServerLimits& limits) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(kLingerTime);
    std::vector<char> sink(16 * 1024);
    for (std::size_t drained = 0; drained < limits.max_body_bytes;) {
        auto [error, n] = co_await stream.async_read_some(asio::buffer(sink), kUseTuple);
        if (error) break;
        drained += n;
    }
}

// Serves one connection's requests in turn; `descriptor` counts its socket
// among the store's descriptors until it closes. Between requests it holds
// no buffer nor parser, and may be closed to give way to a new connection.
asio::awaitable<void> serve_connection(tcp::socket socket, Descriptors::Held descriptor,
                                       HttpServer::Parts parts, ServerLimits limits,
                                       std::shared_ptr<ConnectionTable> connections) {
    // The address its client came to, which a Host may name.
    boost::system::error_code no_address;
    const asio::ip::address local = socket.local_endpoint(no_address).address();
    beast::tcp_stream stream(std::move(socket));
    auto self = connections->enter(stream, std::move(descriptor));
    struct Leave {
        ConnectionTable& connections;
        ConnectionTable::Place self;
        ~Leave() { connections.leave(self); }
    } leave{*connections, self};
    // Reads never ask for more than the buffer holds, so a connection holds
    // this much while it reads a request, whatever its requests announce.
    beast::flat_buffer buffer;
    for (;;) {
        // Once stopping, no new request is taken.
        if (connections->draining()) break;
        if (buffer.size() == 0) {
            buffer.shrink_to_fit();
            connections->idle(self);
            // The idle limit is kept by the server's sweep (sweep_idle).
            auto [waited] = co_await stream.socket().async_wait(tcp::socket::wait_read, kUseTuple);
            if (connections->closed(self)) co_return;
            connections->reading(self);
            if (waited || connections->draining()) break;
        } else {
            // Its next request came with the last one's bytes.
            connections->reading(self);
        }
        buffer.reserve(IncomingBody::kBufferBytes);
        // Made only once a request's bytes have come.
        auto made_parser = std::make_unique<IncomingRequestParser>();
        IncomingRequestParser& parser = *made_parser;
        parser.get().body().files = &parts.files;
        parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
        parser.body_limit(limits.max_body_bytes);
        // A head's deadline bounds a small body of known length too; a
        // larger or chunked one has its own bounds instead (read_body).
        const auto head_deadline = std::chrono::steady_clock::now() + limits.head_timeout;
        stream.expires_at(head_deadline);
        HeadLimit head_limit{kMaxHeadBytes};
        auto begun = [&hooks = parts.hooks] {
            if (hooks.request_begun) hooks.request_begun();
        };
        StoppableReads reads(stream, connections->draining());
        auto read_error = co_await read_http_message(reads, buffer, parser, ReadUntil::HeadDone,
                                                     head_limit, begun);
        bool bad_coding = !read_error && has_unsupported_transfer_encoding(parser.get().base());
        // A request for another host is answered at its head, its body
        // never read: the defence against a page whose name was made to
        // point here.
        std::optional<std::string> wrong_host;
        if (!read_error) wrong_host = misdirected(parser.get(), local, limits.extra_host_names);
        if (wrong_host) parts.log.log("host", fmt::format("refused a request: {}", *wrong_host));
        // The stop came as the head's last bytes did: nothing more is read.
        if (!read_error && connections->draining()) read_error = asio::error::operation_aborted;
        // A write's wait counts from here: reading its body, and waiting for
        // room to check it, are part of it.
        const auto head_at = WriterThread::Clock::now();
        // A body past the buffer will need a file: one the disk or the
        // descriptors could not take is refused at its head.
        BodyRead body;
        const std::size_t length =
            read_error ? 0 : static_cast<std::size_t>(parser.content_length().value_or(0));
        if (!read_error && !bad_coding && !wrong_host && length > IncomingBody::kBufferBytes) {
            auto claim = parts.files.admit(length);
            if (claim) {
                parser.get().body().claim = std::move(*claim);
            } else {
                body.end = BodyEnd::Refused;
                parser.get().body().refusal = std::move(claim.error());
            }
        }
        // A client that waits to be told before it sends its body is told
        // once its head is taken and its body's claim on the disks held; a
        // head refused (too large a body, a stop, an unknown coding, no
        // room on disk or no descriptor for its body) is answered at once
        // instead.
        if (!read_error && !bad_coding && !wrong_host && body.end == BodyEnd::Read &&
            awaits_continue(parser, buffer)) {
            if (auto error = co_await send_continue(stream, head_deadline)) {
                if (!connections->draining()) break;  // its client is gone
                read_error = asio::error::operation_aborted;
            }
        }
        if (!read_error && !bad_coding && !wrong_host && body.end == BodyEnd::Read) {
            if (parser.chunked() || !checked_in_place(length)) {
                body = co_await read_body(reads, buffer, parser, head_limit, head_at,
                                          head_at + parts.writer.max_wait(), parts.room,
                                          *connections, self, parts.hooks);
                read_error = body.error;
            } else {
                read_error = co_await read_http_message(reads, buffer, parser,
                                                        ReadUntil::MessageDone, head_limit, begun);
            }
        }
        connections->answering(self);
        const ReadEnd end =
            read_end(read_error, body.end, bad_coding, wrong_host.has_value(),
                     connections->draining(), parser.got_some() || buffer.size() > 0);
        if (end == ReadEnd::Gone) break;
        Response response;
        bool keep_alive = false;
        if (end == ReadEnd::Whole) {
            keep_alive = parser.get().keep_alive();
            // The next request is read only once this one is answered, so
            // pipelined requests are answered in their order.
            response = co_await answer(parser.get(), head_at, stream.socket().native_handle(),
                                       std::move(body.held), parts, limits.read_wait);
        } else {
            response = refusal(end, parser.get().body().refusal, wrong_host);
        }
        // A file refused is closed, and its claim given back, before the
        // answer is sent.
        body = {};
        parser.get().body().file.reset();
        parser.get().body().claim = {};
        // The answer of the last request taken before a stop closes its connection.
        if (connections->draining()) keep_alive = false;
        response.keep_alive(keep_alive);
        connections->sending(self);
        stream.expires_after(connections->hurried() ? HttpServer::kLateSendTime : kWriteTimeout);
        auto [write_error, written] = co_await http::async_write(stream, response, kUseTuple);
        (void)written;
        if (write_error || !keep_alive) break;
    }
    // An idle connection closed by a stop has nothing unread: it closes at
    // once, so a stop does not wait on clients that keep connections open;
    // past the stop's bound no connection lingers.
    beast::error_code ignored;
    if (connections->hurried() || connections->closed(self)) co_return;
    if (connections->draining() && buffer.size() == 0 && stream.socket().available(ignored) == 0 &&
        !ignored)
        co_return;
    buffer = {};
    connections->lingering(self);
    co_await linger(stream, limits);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, HttpServer::Parts parts,
                                  ServerLimits limits, std::shared_ptr<ConnectionTable> connections,
                                  std::shared_ptr<const HttpServer::Neighbours> neighbours) {
    asio::steady_timer pause(acceptor.get_executor());
    // Out of descriptors and the like: wait a moment instead of spinning,
    // and say so at most once a second, however many loops meet it.
    auto back_off = [&](std::string_view cause, std::string text) -> asio::awaitable<void> {
        parts.log.log(cause, fmt::format("{}; trying again in {} ms", text, kAcceptPause.count()));
        pause.expires_after(kAcceptPause);
        co_await pause.async_wait(kUseTuple);
    };
    std::size_t next_asked = 0;
    // Makes room for a connection that waits: closes this loop's longest
    // idle one, or asks another loop to close one of its own (which takes
    // a moment). Whether room may have been made.
    auto make_room = [&]() -> asio::awaitable<bool> {
        if (connections->give_way(std::chrono::steady_clock::now())) co_return true;
        // Those idle a moment only will do once they have been idle longer.
        if (auto next = connections->next_to_give_way()) {
            pause.expires_at(*next);
            co_await pause.async_wait(kUseTuple);
            co_return true;
        }
        for (std::size_t asked = 0; neighbours && asked < neighbours->size(); ++asked) {
            const HttpServer::Neighbour& other = (*neighbours)[next_asked++ % neighbours->size()];
            auto theirs = other.connections.lock();
            if (!theirs || theirs == connections) continue;
            asio::post(other.executor,
                       [theirs] { theirs->give_way(std::chrono::steady_clock::now()); });
            pause.expires_after(kLetGoPause);
            co_await pause.async_wait(kUseTuple);
            if (parts.descriptors.room_for_a_connection()) co_return true;
        }
        co_return false;
    };
    for (;;) {
        // Only a connection that waits makes idle ones give way.
        auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, kUseTuple);
        if (waited == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // The descriptors the database may still open are kept from
        // connections: one that waits is accepted once others close, first
        // those that hold nothing of a request.
        if (!parts.descriptors.room_for_a_connection()) {
            const bool made = co_await make_room();
            if (!acceptor.is_open()) co_return;
            if (made) continue;
            co_await back_off(
                "accept short",
                fmt::format("not accepting connections: {} of {} file descriptors are open, and "
                            "{} are kept for the database",
                            parts.descriptors.in_use(), parts.descriptors.limit(),
                            parts.descriptors.kept_for_the_database()));
            if (!acceptor.is_open()) co_return;
            continue;
        }
        // A connection runs on its server's loop, which one thread runs: its
        // reads, writes and time-outs never run at the same time, and the
        // connections list is touched on that thread only.
        auto [error, socket] = co_await acceptor.async_accept(kUseTuple);
        if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // Out of descriptors though the count had room: what is idle gives way.
        if ((error == asio::error::no_descriptors || error.value() == ENFILE) &&
            connections->give_way(std::chrono::steady_clock::now()))
            continue;
        if (error) {
            co_await back_off("accept failed",
                              fmt::format("accept failed: {} ({} of {} file "
                                          "descriptors are counted open)",
                                          error.message(), parts.descriptors.in_use(),
                                          parts.descriptors.limit()));
            continue;
        }
        auto descriptor = parts.descriptors.count_connection();
        auto executor = socket.get_executor();
        asio::co_spawn(
            executor,
            serve_connection(std::move(socket), std::move(descriptor), parts, limits, connections),
            asio::detached);
    }
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, const tcp::endpoint& endpoint, Parts parts,
                       ServerLimits limits)
    : io_(io),
      acceptor_(io),
      parts_(parts),
      limits_(limits),
      late_sends_(io),
      connections_(std::make_shared<ConnectionTable>()) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    if (limits_.reuse_port)
        acceptor_.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

void HttpServer::give_way_among(const std::vector<HttpServer*>& servers) {
    auto neighbours = std::make_shared<Neighbours>();
    for (HttpServer* server : servers)
        neighbours->push_back({server->io_.get_executor(), server->connections_});
    for (HttpServer* server : servers) server->neighbours_ = neighbours;
}

void HttpServer::start() {
    // The loop runs what was posted in order: this first.
    asio::post(io_, [connections = connections_] { connections->owned_by_this_thread(); });
    asio::co_spawn(io_, sweep_idle(connections_, limits_.idle_timeout), asio::detached);
    asio::co_spawn(io_, accept_loop(acceptor_, parts_, limits_, connections_, neighbours_),
                   asio::detached);
}

void HttpServer::stop_taking_requests() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    connections_->stop_taking_requests();
}

void HttpServer::hurry_last_answers() {
    // An answer sent from now on has its own short expiry; one that began
    // before has the usual long one, so it is cut here.
    if (!connections_->hurry_last_answers()) return;
    late_sends_.expires_after(kLateSendTime);
    late_sends_.async_wait([connections = connections_](const boost::system::error_code& error) {
        if (!error) connections->close_late_sends();
    });
}

}  // namespace zorv::vadu
