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

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <optional>

#include "core/http_message_read.hpp"
#include "vadu_local/http/body_room.hpp"
#include "vadu_local/http/connection_table.hpp"
#include "vadu_local/http/request_reads.hpp"

namespace zorv::vadu {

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
