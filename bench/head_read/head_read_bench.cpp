// head_read_bench: the request reader on a head of about 60 KB (60 fields of
// 1000 bytes) fed from memory, whole and in pieces of 100 bytes and of one
// byte, with no system call in between: each read completes through the
// event loop as a socket's would. It prints the median time of one head for
// each piece size and the ratios to the whole head measured side by side in
// each run (median and range). The processor time of the reading thread is
// printed beside the wall time, which a busy machine stretches.
//
//   head_read_bench [--runs N]   (N: timed turns, default 15)

#include <fmt/core.h>
#include <time.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "core/http_message_read.hpp"
#include "core/request_parser.hpp"
#include "support/piece_stream.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using zorv::bench::fail;

std::string sixty_kb_head() {
    std::string head = "GET /c/larkmoor/persons HTTP/1.1\r\nHost: bench\r\n";
    for (int i = 0; i < 60; ++i)
        head += fmt::format("X-Field-{:02}: {}\r\n", i, std::string(984, 'v'));
    return head + "\r\n";
}

double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
    double wall_ms;
    double cpu_ms;
};

// The time of reading `head` once in pieces of `piece` bytes.
Timing read_once(const std::string& head, std::size_t piece) {
    asio::io_context io;
    zorv::testing::PieceStream stream(io, head, {piece});
    beast::flat_buffer buffer;
    zorv::RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(8192 + 100 * 4096));
    zorv::HeadLimit head_limit{8192 + 100 * 4096};
    beast::error_code result = asio::error::would_block;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            result = co_await zorv::read_http_message(stream, buffer, parser,
                                                      zorv::ReadUntil::HeadDone, head_limit, [] {});
        },
        asio::detached);
    const double cpu_before = thread_cpu_ms();
    const double ms = zorv::bench::millis_of([&] { io.run(); });
    const double cpu = thread_cpu_ms() - cpu_before;
    if (result) fail("the head was not read: " + result.message());
    if (std::distance(parser.get().begin(), parser.get().end()) != 61)
        fail("the head was read with the wrong fields");
    return {ms, cpu};
}

int run(int runs) {
    const std::string head = sixty_kb_head();
    const std::vector<std::size_t> pieces = {head.size(), 100, 1};
    std::vector<std::vector<double>> times(pieces.size());
    std::vector<std::vector<double>> cpu_times(pieces.size());
    std::vector<std::vector<double>> ratios(pieces.size());
    for (std::size_t p = 0; p < pieces.size(); ++p) read_once(head, pieces[p]);  // warm up
    for (int r = 0; r < runs; ++r) {
        std::vector<Timing> turn;
        for (std::size_t p = 0; p < pieces.size(); ++p) turn.push_back(read_once(head, pieces[p]));
        for (std::size_t p = 0; p < pieces.size(); ++p) {
            times[p].push_back(turn[p].wall_ms);
            cpu_times[p].push_back(turn[p].cpu_ms);
            ratios[p].push_back(turn[p].wall_ms / turn[0].wall_ms);
        }
    }
    fmt::print("head of {} bytes, {} runs\n", head.size(), runs);
    fmt::print("{:>12}  {:>10}  {:>10}  {:>14}  {}\n", "piece", "median ms", "cpu ms",
               "x whole head", "range");
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const std::string name = p == 0 ? "whole" : fmt::format("{} B", pieces[p]);
        fmt::print("{:>12}  {:>10.3f}  {:>10.3f}  {:>14.1f}  {}\n", name,
                   zorv::bench::median(times[p]), zorv::bench::median(cpu_times[p]),
                   zorv::bench::median(ratios[p]), zorv::bench::spread(ratios[p]));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "head_read_bench", 15, run);
}
