// The request reader both servers use (core/http_message_read.hpp) with
// their parser (core/request_parser.hpp): any bytes, read whole, one byte a
// read or in pieces of the sizes the input picks, never trip an assertion
// or crash, and a request read one way is read the same (target, fields and
// body) the others. A request read has no more fields than the field limit,
// and exactly the fields its head holds, whatever trailers came after its
// body; an HTTP/1.0 request with Transfer-Encoding is never read. Failures
// may differ: a malformed head that never ends is refused as soon as a read
// holds its start, but only at the end of the stream when it comes in
// pieces, as the parser waits for the end of a head it saw break off.

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/field.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_message_read.hpp"
#include "core/request_parser.hpp"
#include "fuzz_check.hpp"
#include "support/piece_stream.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Small limits, so inputs reach them.
constexpr std::size_t kHeadLimit = 1024;
constexpr std::size_t kBodyLimit = 4096;
constexpr std::size_t kFieldLimit = 8;

// A request's fields, one "name: value" a line.
std::string fields_text(const zorv::RequestParser::message_type& message) {
    std::string text;
    for (const auto& field : message)
        text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
    return text;
}

struct Outcome {
    beast::error_code error;
    std::string target;
    std::string fields;
    std::string body;
    std::size_t field_count = 0;
    // The bytes the head took, as the reader counted them.
    std::size_t head_bytes = 0;
    bool http10_with_coding = false;
    // Both read the same request, or both failed.
    bool agrees_with(const Outcome& other) const {
        if (error || other.error) return error && other.error;
        return target == other.target && fields == other.fields && body == other.body;
    }
};

// Reads one request as the servers do: the head, then the rest.
Outcome read_request(std::string_view text, std::vector<std::size_t> pieces) {
    asio::io_context io;
    zorv::testing::PieceStream stream(io, text, std::move(pieces));
    beast::flat_buffer buffer;
    zorv::RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(kHeadLimit));
    parser.body_limit(kBodyLimit);
    parser.field_limit(kFieldLimit);
    zorv::HeadLimit head_limit{kHeadLimit};
    Outcome outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            outcome.error = co_await zorv::read_http_message(
                stream, buffer, parser, zorv::ReadUntil::HeadDone, head_limit, [] {});
            if (outcome.error) co_return;
            outcome.target = std::string(parser.get().target());
            outcome.error = co_await zorv::read_http_message(
                stream, buffer, parser, zorv::ReadUntil::MessageDone, head_limit, [] {});
            if (outcome.error) co_return;
            const auto& message = parser.get();
            outcome.fields = fields_text(message);
            outcome.body = message.body();
            outcome.field_count =
                static_cast<std::size_t>(std::distance(message.begin(), message.end()));
            outcome.head_bytes = head_limit.head_bytes;
            outcome.http10_with_coding =
                message.version() < 11 && message.count(http::field::transfer_encoding) > 0;
        },
        asio::detached);
    io.run();
    return outcome;
}

// The fields of `head` parsed alone, as the head of a request with no body.
std::string fields_of_head_alone(std::string_view head) {
    zorv::RequestParser parser;
    parser.skip(true);
    parser.header_limit(static_cast<std::uint32_t>(kHeadLimit));
    beast::error_code ec;
    parser.put(asio::buffer(head.data(), head.size()), ec);
    FUZZ_CHECK(!ec && parser.is_header_done());
    return fields_text(parser.get());
}

}  // namespace

// The first two bytes pick the sizes of the pieces (1 to 16 bytes, taken in
// turn); the rest is what the client sends.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::vector<std::size_t> pieces{data[0] % 16u + 1u, data[1] % 16u + 1u};
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const Outcome whole = read_request(text, {});
    FUZZ_CHECK(whole.body.size() <= kBodyLimit);
    FUZZ_CHECK(read_request(text, pieces).agrees_with(whole));
    FUZZ_CHECK(read_request(text, {1}).agrees_with(whole));
    if (!whole.error) {
        FUZZ_CHECK(whole.field_count <= kFieldLimit);
        FUZZ_CHECK(!whole.http10_with_coding);
        // Whatever came after the head (trailers above all) added no field.
        FUZZ_CHECK(whole.fields == fields_of_head_alone(text.substr(0, whole.head_bytes)));
    }
    return 0;
}
