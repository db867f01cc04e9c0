#pragma once
// Reading a request's body over 4 KiB, or chunked, once its head is read,
// on the connection's event loop. Such a body has only its own bounds, none
// of its head's: it is cut when nothing of it has come one second after its
// head, or when it has not fully come by the end of its request's wait.
// Bytes that came and wait in the socket unread are the store's delay,
// never a reason to cut. It comes in steps of at most the connection's
// buffer (IncomingBody: a larger body past the buffer goes to its file),
// and one over 4 KiB takes room in memory (BodyRoom) only once whole, to be
// checked.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/http_message_read.hpp"
#include "core/request_parser.hpp"
#include "vadu_local/http/body_room.hpp"
#include "vadu_local/http/connection_table.hpp"
#include "vadu_local/http/incoming_body.hpp"

namespace zorv::vadu {

// How a connection reads its requests, heads and bodies alike: the parser
// that takes them as they come, and the stream that a stop ends.

// The store's requests as they are read: their bodies held in the
// connection's buffer, or past it in a file of their own, as they come.
using IncomingRequestParser = BasicRequestParser<IncomingBody>;

// The connection's stream as its requests are read: once a stop has come,
// every read ends at once as cancelled, so a client that goes on sending
// cannot keep a request being read past the stop (cancelling the stream
// ends only a read under way at that instant).
class StoppableReads {
  public:
    StoppableReads(boost::beast::tcp_stream& stream, const bool& stopping)
        : stream_(stream), stopping_(stopping) {}

    auto get_executor() { return stream_.get_executor(); }
    boost::beast::tcp_stream& stream() { return stream_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, const Buffers& buffers) {
                if (!stopping_) {
                    stream_.async_read_some(buffers, std::move(handler));
                    return;
                }
                auto executor =
                    boost::asio::get_associated_executor(handler, stream_.get_executor());
                boost::asio::post(executor, [handler = std::move(handler)]() mutable {
                    std::move(handler)(
                        boost::beast::error_code(boost::asio::error::operation_aborted),
                        std::size_t{0});
                });
            },
            token, buffers);
    }

  private:
    boost::beast::tcp_stream& stream_;
    const bool& stopping_;
};

struct ServerHooks;

// How the body of a request read in steps ended.
enum class BodyEnd {
    Read,     // whole, or ended by its stream or its framing (`error`)
    TooSlow,  // nothing in its grace, or not whole by its write's wait
    NoRoom,   // it waited for room in memory past its write's wait, or a stop came then
    Refused,  // refused at its head, or its file refused it (the body's refusal says why)
};

// How reading a body in steps ended; read whole and checked apart, with its
// share of the room.
struct BodyRead {
    BodyEnd end = BodyEnd::Read;
    boost::beast::error_code error;
    std::optional<BodyRoom::Held> held;
};

// Reads the body of the request whose head `parser` holds, read at
// `head_at`, in steps of at most the connection's buffer: parse what has
// come (the parser's body keeps it in the buffer, or past it writes it to
// its file), then read once more, cut when the body comes too slowly for
// `wait_ends` (the end of its write's wait). Once whole, a body over 4 KiB
// takes its share of `room`, waiting for it until `wait_ends` (`self`
// moved to waiting for room in `connections`, for a stop, and back). Its head's deadline ends here:
// the stream's expiry is lifted. The hook that a request has begun runs before its first read.
boost::asio::awaitable<BodyRead> read_body(StoppableReads& reads, boost::beast::flat_buffer& buffer,
                                           IncomingRequestParser& parser, HeadLimit& head_limit,
                                           std::chrono::steady_clock::time_point head_at,
                                           std::chrono::steady_clock::time_point wait_ends,
                                           BodyRoom& room, ConnectionTable& connections,
                                           ConnectionTable::Place self, const ServerHooks& hooks);

}  // namespace zorv::vadu
