#include "core/http_message_read.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "core/request_parser.hpp"
#include "support/piece_stream.hpp"

namespace zorv::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct Outcome {
    Outcome() = default;
    Outcome(beast::error_code error_read, std::string body_read, std::string fields_read = "")
        : error(error_read), body(std::move(body_read)), fields(std::move(fields_read)) {}
    beast::error_code error;
    std::string body;
    // The request's fields once it is read, one "name: value" a line.
    std::string fields;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{" << o.error.message() << ", body \"" << o.body << "\", fields \"" << o.fields
               << "\"}";
}

// The outcome with its fields left out, for cases about the body.
Outcome reader_outcome_sans_fields(Outcome outcome) {
    outcome.fields.clear();
    return outcome;
}

// Reads one request from `pieces` as the servers do: the head, then the rest.
Outcome read_request(const std::vector<std::string>& pieces, std::size_t head_limit,
                     std::size_t field_limit = std::numeric_limits<std::size_t>::max()) {
    std::string text;
    std::vector<std::size_t> sizes;
    for (const std::string& piece : pieces) {
        text += piece;
        sizes.push_back(piece.size());
    }
    asio::io_context io;
    PieceStream stream(io, text, std::move(sizes));
    beast::flat_buffer buffer;
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(head_limit));
    parser.field_limit(field_limit);
    parser.body_limit(1024 * 1024);
    HeadLimit limit{head_limit};
    Outcome outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            outcome.error = co_await read_http_message(stream, buffer, parser, ReadUntil::HeadDone,
                                                       limit, [] {});
            if (outcome.error) co_return;
            outcome.error = co_await read_http_message(stream, buffer, parser,
                                                       ReadUntil::MessageDone, limit, [] {});
            if (outcome.error) co_return;
            outcome.body = parser.get().body();
            for (const auto& field : parser.get())
                outcome.fields +=
                    std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
        },
        asio::detached);
    io.run();
    return outcome;
}

std::vector<std::string> one_byte_pieces(const std::string& text) {
    std::vector<std::string> pieces;
    for (char c : text) pieces.emplace_back(1, c);
    return pieces;
}

constexpr std::size_t kHeadLimit = 1000;

// The outcome of `message` read whole, and checks that every way of
// splitting it (one byte at a time, two pieces at each point) gives the same.
Outcome same_outcome_however_split(
    const std::string& message, std::size_t field_limit = std::numeric_limits<std::size_t>::max()) {
    Outcome whole = read_request({message}, kHeadLimit, field_limit);
    EXPECT_EQ(read_request(one_byte_pieces(message), kHeadLimit, field_limit), whole)
        << "one byte a read";
    for (std::size_t at = 1; at < message.size(); ++at)
        EXPECT_EQ(
            read_request({message.substr(0, at), message.substr(at)}, kHeadLimit, field_limit),
            whole)
            << "split at " << at;
    return whole;
}

TEST(HttpMessageReadTest, AChunkedBodyReadsTheSameHoweverItsBytesAreSplit) {
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string chunks;
        Outcome outcome;
    };
    const Case cases[] = {
        {"the last chunk alone", "0\r\n\r\n", {{}, ""}},
        {"the last chunk alone, pipelined", "0\r\n\r\nGET / HTTP/1.1\r\n\r\n", {{}, ""}},
        {"the last chunk with an extension", "0;x=y\r\n\r\n", {{}, ""}},
        {"the last chunk with a trailer", "0\r\nX-T: 1\r\n\r\n", {{}, ""}},
        {"data chunks", "1\r\na\r\n3\r\nbcd\r\n0\r\n\r\n", {{}, "abcd"}},
        {"data chunks with a trailer", "2\r\nab\r\n0\r\nX-T: 1\r\n\r\n", {{}, "ab"}},
        {"the stream ends in the final line", "0\r\n\r", {http::error::partial_message, ""}},
        {"the stream ends after the last chunk", "0\r\n", {http::error::partial_message, ""}},
        {"a chunk size that is no number", "zz\r\n\r\n", {http::error::bad_chunk, ""}},
        {"data longer than its size", "1\r\nab\r\n0\r\n\r\n", {http::error::bad_chunk, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader_outcome_sans_fields(same_outcome_however_split(head + c.chunks)),
                  c.outcome);
    }
}

// A head of exactly `size` bytes, in fields of at most 100 bytes (a reader
// takes a head's fields one at a time as they come).
std::string head_of_size(std::size_t size) {
    std::string head = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; head.size() + 2 < size; ++i) {
        const std::string name = "X-" + std::to_string(i) + ": ";
        const std::size_t room = size - 2 - head.size() - name.size() - 2;
        // A last field too short for its name is padded into the one before.
        const std::size_t value = room <= 100 ? room : std::min<std::size_t>(90, room - 20);
        head += name + std::string(value, 'p') + "\r\n";
    }
    return head + "\r\n";
}

TEST(HttpMessageReadTest, TheHeadLimitHoldsHoweverTheHeadArrives) {
    const std::string at_limit = head_of_size(kHeadLimit);
    const std::string over_limit = head_of_size(kHeadLimit + 1);
    const Outcome refused{http::error::header_limit, ""};
    EXPECT_EQ(reader_outcome_sans_fields(same_outcome_however_split(at_limit)), Outcome{});
    EXPECT_EQ(same_outcome_however_split(over_limit), refused);
    // Another request behind a head at the limit is no part of the head.
    EXPECT_EQ(
        reader_outcome_sans_fields(read_request({at_limit + head_of_size(kHeadLimit)}, kHeadLimit)),
        Outcome{});
    // Heads well over the limit: after a part that keeps within it, the
    // rest comes in one read.
    for (std::size_t size : {kHeadLimit * 3 / 2, kHeadLimit * 3}) {
        const std::string head = head_of_size(size);
        for (std::size_t first : {std::size_t{20}, std::size_t{200}, kHeadLimit - 1})
            EXPECT_EQ(read_request({head.substr(0, first), head.substr(first)}, kHeadLimit),
                      refused)
                << size << " bytes, first read " << first;
    }
}

// The trailers and a chunk line, like a head, are held to the limit as they
// came: the line break that ends the data before a chunk line is no part of
// it, and the trailers count together with the head, blanks and all.
TEST(HttpMessageReadTest, ChunkLinesAndTrailersAreHeldToTheHeadLimitHoweverTheyArrive) {
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A chunk line of `size` bytes for one byte of data.
    auto chunk_line = [](std::size_t size) { return "1;" + std::string(size - 4, 'e') + "\r\n"; };
    // Trailers of `size` bytes in one field padded with blanks.
    auto trailers = [](std::size_t size) { return "T: v" + std::string(size - 6, ' ') + "\r\n"; };
    const std::size_t trailer_room = kHeadLimit - head.size();
    const Outcome refused{http::error::header_limit, ""};
    struct Case {
        const char* name;
        std::string chunks;
        Outcome outcome;
    };
    const Case cases[] = {
        {"a first chunk line at the limit", chunk_line(kHeadLimit) + "a\r\n0\r\n\r\n", {{}, "a"}},
        {"a first chunk line past it", chunk_line(kHeadLimit + 1) + "a\r\n0\r\n\r\n", refused},
        {"a later chunk line at the limit",
         "1\r\na\r\n" + chunk_line(kHeadLimit) + "b\r\n0\r\n\r\n",
         {{}, "ab"}},
        {"a later chunk line past it", "1\r\na\r\n" + chunk_line(kHeadLimit + 1) + "b\r\n0\r\n\r\n",
         refused},
        {"trailers that reach the limit with the head",
         "1\r\na\r\n0\r\n" + trailers(trailer_room) + "\r\n",
         {{}, "a"}},
        {"trailers that pass it with the head",
         "1\r\na\r\n0\r\n" + trailers(trailer_room + 1) + "\r\n", refused},
        {"trailers past the limit on their own", "0\r\n" + trailers(kHeadLimit + 10) + "\r\n",
         refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader_outcome_sans_fields(same_outcome_however_split(head + c.chunks)),
                  c.outcome);
    }
}

// A field sent after the body never acts as a field of the request,
// whatever its name, and the trailers count against the field limit with
// the head's fields, however the bytes arrive.
TEST(HttpMessageReadTest, TrailerFieldsAreDroppedAndCountAgainstTheFieldLimit) {
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string head_fields = "Host: x\nTransfer-Encoding: chunked\n";
    constexpr std::size_t kTrailerCaseFieldLimit = 5;
    auto numbered_trailers = [](int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += "t" + std::to_string(i) + ":v\r\n";
        return lines;
    };
    const Outcome refused{http::error::header_limit, "", ""};
    struct Case {
        const char* name;
        std::string message;
        Outcome outcome;
    };
    const Case cases[] = {
        {"a trailer no head field has",
         head + "2\r\nab\r\n0\r\nX-Forwarded-Prefix: /viatrailer\r\n\r\n",
         {{}, "ab", head_fields}},
        {"trailers named as the head's fields and as framing",
         head + "0\r\nHost: elsewhere\r\nConnection: close\r\nUpgrade: x\r\n\r\n",
         {{}, "", head_fields}},
        {"trailers up to the field limit",
         head + "0\r\n" + numbered_trailers(3) + "\r\n",
         {{}, "", head_fields}},
        {"one trailer past it", head + "0\r\n" + numbered_trailers(4) + "\r\n", refused},
        {"a head past it", "GET / HTTP/1.1\r\nHost: x\r\n" + numbered_trailers(5) + "\r\n",
         refused},
        {"a head at it",
         "GET / HTTP/1.1\r\nHost: x\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n",
         {{}, "", "Host: x\nA: 1\nB: 2\nC: 3\nD: 4\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_outcome_however_split(c.message, kTrailerCaseFieldLimit), c.outcome);
    }
}

// An HTTP/1.0 message with a transfer coding has framing that cannot be
// trusted: it is refused once its head is read, its body and whatever
// follows never read as a request.
TEST(HttpMessageReadTest, AnHttp10RequestWithATransferCodingIsRefusedAfterItsHead) {
    const Outcome refused{http::error::bad_transfer_encoding, "", ""};
    struct Case {
        const char* name;
        std::string message;
        Outcome outcome;
    };
    const Case cases[] = {
        {"chunked, kept alive, a request behind it",
         "POST /a HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\n\r\n",
         refused},
        {"a coding no server reads", "POST /a HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\nabc",
         refused},
        {"beside a length",
         "POST /a HTTP/1.0\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc", refused},
        {"a length alone",
         "POST /a HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
         {{}, "abc", "Content-Length: 3\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_outcome_however_split(c.message), c.outcome);
    }
}

// The application server's head limit.
constexpr std::size_t kServerHeadLimit = 8192 + 100 * 4096;
constexpr std::size_t kServerFieldLimit = 100;

// A head of `size` bytes that starts with `lines` and goes on with fields
// written without a blank after the colon, of at most 50,000 bytes each.
std::string tight_head(std::string lines, std::size_t size) {
    for (int i = 0; lines.size() + 2 < size; ++i) {
        const std::string name = "X-" + std::to_string(i) + ":";
        const std::size_t room = size - 2 - lines.size() - name.size() - 2;
        const std::size_t value = room <= 50000 ? room : std::min<std::size_t>(49000, room - 20);
        lines += name + std::string(value, 'p') + "\r\n";
    }
    return lines + "\r\n";
}

std::vector<std::string> pieces_of(const std::string& text, std::size_t size) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
    return pieces;
}

// At the application server's limits: the head counts as it came, whatever
// its transfer coding, and a chunk line or trailers past the limit, or
// trailers past the field limit with the head's fields, are refused whether
// they come whole or a byte a read.
TEST(HttpMessageReadTest, AtTheServersLimitWhatCameIsCountedWholeOrAByteARead) {
    const std::string chunked_start =
        "POST /echo HTTP/1.1\r\nHost:x\r\nTransfer-Encoding:chunked\r\n";
    const std::string empty_start = "POST /echo HTTP/1.1\r\nHost:x\r\nContent-Length:0\r\n";
    const Outcome read{};
    const Outcome refused{http::error::header_limit, ""};
    std::string trailers;
    for (int i = 0; i < 30; ++i)
        trailers += "T" + std::to_string(i) + ": v" + std::string(15000, ' ') + "\r\n";
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // `count` short trailer fields after one byte of data.
    auto short_trailers = [&](int count) {
        std::string message = head + "1\r\na\r\n0\r\n";
        for (int i = 0; i < count; ++i) message += "t" + std::to_string(i) + ":v\r\n";
        return message + "\r\n" + get;
    };
    struct Case {
        const char* name;
        std::string message;
        Outcome outcome;
    };
    const Case cases[] = {
        {"trailers that make 100 fields with the head's", short_trailers(98), {{}, "a"}},
        {"one more", short_trailers(99), refused},
        {"5,000 short trailer fields", short_trailers(5000), refused},
        {"a trailer field of 65,534 bytes",
         head + "1\r\na\r\n0\r\nX-Big: " + std::string(65534, 'v') + "\r\n\r\n", refused},
        {"a chunked head at the limit", tight_head(chunked_start, kServerHeadLimit) + "0\r\n\r\n",
         read},
        {"the same with no body", tight_head(empty_start, kServerHeadLimit), read},
        {"a chunked head past it", tight_head(chunked_start, kServerHeadLimit + 1) + "0\r\n\r\n",
         refused},
        {"the same with no body", tight_head(empty_start, kServerHeadLimit + 1), refused},
        {"a chunk line past it",
         head + "1;" + std::string(417797, 'e') + "\r\na\r\n0\r\n\r\n" + get, refused},
        {"trailers past it", head + "1\r\na\r\n0\r\n" + trailers + "\r\n" + get, refused},
    };
    auto read_at_server_limits = [](const std::vector<std::string>& pieces) {
        return reader_outcome_sans_fields(
            read_request(pieces, kServerHeadLimit, kServerFieldLimit));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_at_server_limits({c.message}), c.outcome) << "whole";
        EXPECT_EQ(read_at_server_limits(one_byte_pieces(c.message)), c.outcome)
            << "one byte a read";
        for (std::size_t size : {1000, 65536})
            EXPECT_EQ(read_at_server_limits(pieces_of(c.message, size)), c.outcome)
                << "pieces of " << size << " bytes";
        const std::size_t near_end = c.message.size() - 3;
        EXPECT_EQ(
            read_at_server_limits({c.message.substr(0, near_end), c.message.substr(near_end)}),
            c.outcome)
            << "all but the last three bytes, then those";
    }
}

}  // namespace
}  // namespace zorv::testing
