// The request reader both servers use (core/http_message_read.hpp) over a
// Beast parser: any bytes, read whole, one byte a read or in pieces of the
// sizes the input picks, never trip an assertion or crash, and a request
// read one way is read the same (target and body) the others. Failures may
// differ: a malformed head that never ends is refused as soon as a read
// holds its start, but only at the end of the stream when it comes in
// pieces, as the parser waits for the end of a head it saw break off.

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_message_read.hpp"
#include "fuzz_check.hpp"
#include "support/piece_stream.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// Small limits, so inputs reach them.
constexpr std::size_t kHeadLimit = 1024;
constexpr std::size_t kBodyLimit = 4096;

struct Outcome {
    beast::error_code error;
    std::string target;
    std::string body;
    // Both read the same request, or both failed.
    bool agrees_with(const Outcome& other) const {
        if (error || other.error) return error && other.error;
        return target == other.target && body == other.body;
    }
};

// Reads one request as the servers do: the head, then the rest.
Outcome read_request(std::string_view text, std::vector<std::size_t> pieces) {
    asio::io_context io;
    zorv::testing::PieceStream stream(io, text, std::move(pieces));
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kHeadLimit));
    parser.body_limit(kBodyLimit);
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
            if (!outcome.error) outcome.body = parser.get().body();
        },
        asio::detached);
    io.run();
    return outcome;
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
    return 0;
}
