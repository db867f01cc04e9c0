#include "vadu_local/http/body_read.hpp"

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <memory>

#include "vadu_local/http/http_server.hpp"
#include "vadu_local/http/incoming_body.hpp"

namespace zorv::vadu {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// A body with nothing come one second after its head is cut then: a head
// alone holds no connection for long. One that brought something is read
// until its write's wait ends.
constexpr std::chrono::seconds kFirstBytesGrace{1};

// A share of the room for a body that found none at once, waiting for it
// until `deadline` (the end of its write's wait); none when the wait passed
// or a stop came first.
asio::awaitable<std::optional<BodyRoom::Held>> room_for_body(BodyRoom& room, std::size_t bytes,
                                                             Clock::time_point deadline,
                                                             ConnectionTable& connections,
                                                             ConnectionTable::Place self,
                                                             const ServerHooks& hooks) {
    struct Waiting {
        explicit Waiting(const asio::any_io_executor& executor) : timer(executor) {}
        asio::steady_timer timer;
        std::optional<BodyRoom::Held> held;
    };
    auto executor = co_await asio::this_coro::executor;
    auto waiting = std::make_shared<Waiting>(executor);
    waiting->timer.expires_at(deadline);
    // The share comes on the thread that freed room; it is handed over on
    // the connection's own executor. Past the wait it is given back there.
    const auto ticket =
        room.wait(bytes, [weak = std::weak_ptr<Waiting>(waiting), executor](BodyRoom::Held held) {
            asio::post(executor, [weak, held = std::move(held)]() mutable {
                if (auto waiting = weak.lock()) {
                    waiting->held = std::move(held);
                    waiting->timer.cancel();
                }
            });
        });
    connections.waiting_for_room(self, waiting->timer);
    if (hooks.waiting_for_room) hooks.waiting_for_room();
    // A share granted while this waited is already in `held`, or on its way.
    if (!waiting->held) co_await waiting->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    connections.reading(self);
    if (!waiting->held) room.cancel(ticket);
    co_return std::move(waiting->held);
}

// A share of the room of `bytes`, at once or once there is room; none when
// the wait passed `deadline` or a stop came first.
asio::awaitable<std::optional<BodyRoom::Held>> take_room(BodyRoom& room, std::size_t bytes,
                                                         Clock::time_point deadline,
                                                         ConnectionTable& connections,
                                                         ConnectionTable::Place self,
                                                         const ServerHooks& hooks) {
    auto share = room.try_take(bytes);
    if (!share) share = co_await room_for_body(room, bytes, deadline, connections, self, hooks);
    co_return share;
}

// What cuts one read of a body at `cut_at`. The timer's end may already be
// on its way as the read ends: it cuts only this read, and never touches
// the stream once the read is over (the connection may be gone by then).
// Bytes that came and wait in the socket unread are the store's delay,
// never a reason to cut.
struct ReadWatch : std::enable_shared_from_this<ReadWatch> {
    ReadWatch(asio::any_io_executor executor, beast::tcp_stream& stream)
        : timer(std::move(executor)), stream(stream) {}

    void arm(Clock::time_point cut_at) {
        timer.expires_at(cut_at);
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || !self->reading) return;
            beast::error_code ignored;
            if (self->stream.socket().available(ignored) > 0) return;
            self->cut = true;
            self->stream.socket().cancel(ignored);
        });
    }

    asio::steady_timer timer;
    beast::tcp_stream& stream;
    bool reading = true;
    bool cut = false;
};

// One read of at most `most` bytes of a body into `buffer`, cut (the socket
// cancelled, `cut` set) if nothing has come by `cut_at`.
asio::awaitable<beast::error_code> read_watched(StoppableReads& reads, beast::flat_buffer& buffer,
                                                std::size_t most, Clock::time_point cut_at,
                                                bool& cut) {
    auto watch = std::make_shared<ReadWatch>(co_await asio::this_coro::executor, reads.stream());
    watch->arm(cut_at);
    auto [error, n] =
        co_await reads.async_read_some(buffer.prepare(std::min(next_read_size(buffer), most)),
                                       asio::as_tuple(asio::use_awaitable));
    watch->reading = false;
    watch->timer.cancel();
    buffer.commit(n);
    cut = watch->cut && error == asio::error::operation_aborted;
    co_return error;
}

}  // namespace

asio::awaitable<BodyRead> read_body(StoppableReads& reads, beast::flat_buffer& buffer,
                                    IncomingRequestParser& parser, HeadLimit& head_limit,
                                    Clock::time_point head_at, Clock::time_point wait_ends,
                                    BodyRoom& room, ConnectionTable& connections,
                                    ConnectionTable::Place self, const ServerHooks& hooks) {
    reads.stream().expires_never();
    BodyRead result;
    bool came = buffer.size() > 0;
    for (bool first = true;; first = false) {
        result.error = parse_buffered(buffer, parser, ReadUntil::MessageDone, head_limit);
        if (result.error == body_refused()) {
            result.end = BodyEnd::Refused;
            result.error = {};
            co_return result;
        }
        if (!result.error) {
            const IncomingBody::value_type& body = parser.get().body();
            const std::size_t bytes = body.file ? body.file->size() : body.text.size();
            if (checked_in_place(bytes)) co_return result;
            auto share = co_await take_room(room, bytes, wait_ends, connections, self, hooks);
            if (share)
                result.held = std::move(*share);
            else
                result.end = BodyEnd::NoRoom;  // the wait passed, or a stop came (the caller tells)
            co_return result;
        }
        if (result.error != http::error::need_more) co_return result;
        if (first && hooks.request_begun) hooks.request_begun();
        bool cut = false;
        const auto cut_at = came ? wait_ends : std::min(wait_ends, head_at + kFirstBytesGrace);
        result.error =
            co_await read_watched(reads, buffer, IncomingBody::kBufferBytes, cut_at, cut);
        if (cut) {
            result.end = BodyEnd::TooSlow;
            result.error = {};
            co_return result;
        }
        came = came || buffer.size() > 0;
        if (result.error == asio::error::eof) result.error = message_cut_by_eof(parser, true);
        if (result.error) co_return result;
    }
}

}  // namespace zorv::vadu
