#pragma once
// Reading one HTTP/1.1 request through a Beast parser, for both servers of
// the project, with the bounds Beast's own read loop lacks:
//  - a header field of 64 KiB or more makes Beast's field store throw
//    std::length_error from inside the read; here it is the error
//    http::error::header_limit, as for any head over the limit;
//  - the parser bounds a head's start line and its fields each on their own,
//    so a head whose bytes are all at hand may pass the limit; here it is
//    given the parser only as far as the limit reaches;
//  - chunk lines, and the last chunk with its trailers, wait in the buffer
//    until they are complete, with no bound of their own; here each is given
//    the parser only as far as the head limit reaches, and the trailers
//    count against the head's limit together with the head, both by their
//    bytes as they came;
//  - Beast 1.81's chunk parser asserts on some splits of the last chunk;
//    here a chunked body is given it no fewer than five bytes at a time.
// Whatever the limits refuse, they refuse however the bytes arrive. The
// servers read with RequestParser (core/request_parser.hpp), which drops
// trailer fields and bounds the number of fields.
// Header-only: the application and vadu-local read through different stream
// types.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace zorv {

enum class ReadUntil { HeadDone, MessageDone };

// What the reads of one message share: the head limit, and the bytes the
// head took as they came (its trailers count against the limit with it).
struct HeadLimit {
    std::size_t limit;
    std::size_t head_bytes = 0;
};

// The bytes of the trailer fields in `last_chunk`, the last chunk as it
// came and the parser took it: the line break ending the chunk before it
// (if one came before), the last chunk's line, the fields, a line break.
inline std::size_t trailer_bytes(std::string_view last_chunk) {
    const std::size_t lead = last_chunk.starts_with("\r\n") ? 2 : 0;
    const std::size_t line_end = last_chunk.find("\r\n", lead);
    if (line_end == std::string_view::npos || line_end + 4 > last_chunk.size()) return 0;
    return last_chunk.size() - line_end - 4;
}

// Gives `parser` what `buffer` holds, as far as the limits allow, and
// consumes what it took: no error once the head (or the whole message) is
// parsed, http::error::need_more when more bytes must be read first, else
// the error that ends the message (as read_http_message below).
template <class Parser>
boost::beast::error_code parse_buffered(boost::beast::flat_buffer& buffer, Parser& parser,
                                        ReadUntil until, HeadLimit& head) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    using boost::beast::error_code;
    constexpr std::size_t kMinChunkedPut = 5;

    for (;;) {
        if (until == ReadUntil::HeadDone && parser.is_header_done()) return error_code{};
        if (parser.is_done()) return error_code{};
        // Beast 1.81's chunk parser asserts when it has seen the last chunk
        // line ("0\r\n") and is then given just one byte more. Until the
        // message is done, what remains of a chunked body is at least the
        // five bytes "0\r\n\r\n", so fewer wait for more.
        const bool in_chunks = parser.is_header_done() && parser.chunked();
        const bool may_put = in_chunks ? buffer.size() >= kMinChunkedPut : buffer.size() > 0;
        if (!may_put) return http::error::need_more;
        const bool in_head = !parser.is_header_done();
        // What waits unparsed (a head, a chunk line, the last chunk with
        // its trailers) is given the parser only as far as the limit
        // reaches, so what came whole is held to it as what came in
        // pieces. A chunk line is counted without the line break that
        // ends the chunk's data before it, which the parser takes with it.
        auto data = buffer.data();
        std::size_t bound = data.size();
        if (in_head) {
            if (head.head_bytes >= head.limit) return http::error::header_limit;
            bound = head.limit - head.head_bytes;
        } else if (in_chunks) {
            const std::string_view waiting(static_cast<const char*>(data.data()), data.size());
            bound = head.limit + (waiting.starts_with("\r\n") ? 2 : 0);
        }
        data = asio::buffer(data, bound);
        error_code ec;
        std::size_t used = 0;
        try {
            used = parser.put(data, ec);
        } catch (const std::length_error&) {
            return http::error::header_limit;
        }
        if (in_head) head.head_bytes += used;
        // The last chunk was taken whole: its trailers count against
        // the limit with the head.
        if (in_chunks && parser.is_done() &&
            head.head_bytes + trailer_bytes({static_cast<const char*>(data.data()), used}) >
                head.limit)
            return http::error::header_limit;
        buffer.consume(used);
        if (!ec) continue;
        if (ec != http::error::need_more) return ec;
        if ((in_head || in_chunks) && data.size() == bound) return http::error::header_limit;
        return ec;
    }
}

// How much one read asks for: the room the buffer has; only when that is
// small a fixed amount, and the buffer then grows to at least twice its
// size. A head sent in small pieces stays unconsumed in the buffer until it
// is complete, so asking for the fixed amount on every read would copy the
// head into a new buffer each time.
inline std::size_t next_read_size(const boost::beast::flat_buffer& buffer) {
    constexpr std::size_t kReadChunk = 64 * 1024;
    constexpr std::size_t kMinRead = 4 * 1024;
    const std::size_t room = buffer.capacity() - buffer.size();
    return room >= kMinRead ? room : kReadChunk;
}

// The error that ends a message whose stream ended before it was whole:
// http::error::end_of_stream when none of it had come (`any_byte`), else
// what the parser makes of the end.
template <class Parser>
boost::beast::error_code message_cut_by_eof(Parser& parser, bool any_byte) {
    if (!any_byte) return boost::beast::http::error::end_of_stream;
    boost::beast::error_code ec;
    parser.put_eof(ec);
    return ec ? ec : boost::beast::error_code(boost::beast::http::error::partial_message);
}

// Reads from `stream` into `buffer` and feeds `parser` until the head (or
// the whole message) is parsed; one `head` serves the reads of one message.
// Errors: http::error::end_of_stream when the peer closed before the first
// byte of the message, header_limit when the head, a chunk line or the last
// chunk with its trailers exceeds the limit, or the head and its trailers
// together do, or a single field is too large to keep, the parser's own
// errors (body_limit, bad_* ...) and the stream's. `on_first_byte` runs
// once, the first time more bytes must be waited for once the message's
// first byte is there (a message that came whole in the bytes at hand never
// needs its time-out armed); for the body of a message whose head is read,
// that is its first wait.
template <class Stream, class Parser, class OnFirstByte>
boost::asio::awaitable<boost::beast::error_code> read_http_message(
    Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser, ReadUntil until,
    HeadLimit& head, OnFirstByte on_first_byte) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;

    bool first_byte_seen = parser.got_some();
    bool first_byte_told = false;
    for (;;) {
        if (buffer.size() > 0) first_byte_seen = true;
        const boost::beast::error_code parsed = parse_buffered(buffer, parser, until, head);
        if (parsed != http::error::need_more) co_return parsed;
        if (first_byte_seen && !first_byte_told) {
            first_byte_told = true;
            on_first_byte();
        }
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(next_read_size(buffer)),
                                                       asio::as_tuple(asio::use_awaitable));
        buffer.commit(n);
        if (ec == asio::error::eof)
            co_return message_cut_by_eof(parser, first_byte_seen || buffer.size() > 0);
        if (ec) co_return ec;
    }
}

// Whether a request names a transfer coding other than plain "chunked"
// (gzip, "chunked, identity", an unknown name): the servers read no such
// body, so the request is answered 501 and its connection closed; reading it
// as having no body would take the body for a second request.
template <class Fields>
bool has_unsupported_transfer_encoding(const boost::beast::http::header<true, Fields>& head) {
    namespace http = boost::beast::http;
    auto range = head.equal_range(http::field::transfer_encoding);
    if (range.first == range.second) return false;
    if (std::next(range.first) != range.second) return true;
    std::string_view value = range.first->value();
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return !boost::beast::iequals(value, "chunked");
}

}  // namespace zorv
