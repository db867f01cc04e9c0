// persons_list_bench: how much the persons list page costs beyond the
// record-store round trips it needs. It starts vadu-local and zorv_biz_ui,
// fills the larkmoor context with 100, then 1000, then 10,000 persons, and for
// each size and for 1 and 16 connections at once times, taking turns:
//   - the page: GET /c/larkmoor/persons over the application's Unix socket,
//     on each of the connections at the same time;
//   - the raw round trips: one business.person.list and one business.person.get
//     a person, one after the other, sent by a plain HTTP client of this
//     program's own (not the application's record-store code) on a kept-alive
//     connection, on each of the connections at the same time;
// and prints the medians and the ratio page / raw round trips (the median of
// each run's own ratio, so a machine whose speed drifts during the run still
// gives a fair figure, and the range of those ratios, which shows how noisy
// the run was).
//
//   persons_list_bench [--runs N]   (N: timed runs of each, default 9; a third
//                                     of them, at least 3, for 10,000 persons)

#include <fmt/core.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/enums.hpp"
#include "store/page_records.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/child_process.hpp"
#include "support/vadu_local_process.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zorv::testing::ChildOptions;
using zorv::testing::ChildProcess;

constexpr const char* kContext = "larkmoor";

struct Page {
    unsigned status = 0;
    std::string body;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// One GET on a new connection to the application's socket.
Page get_over_socket(const std::string& socket_path, const std::string& target) {
    asio::io_context io;
    asio::local::stream_protocol::socket socket(io);
    socket.connect(asio::local::stream_protocol::endpoint(socket_path));
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "localhost");
    request.set(http::field::connection, "close");
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(socket, buffer, parser);
    return {parser.get().result_int(), std::move(parser.get().body())};
}

// A plain JSON-RPC client of the record store: one kept-alive TCP connection,
// one POST a call, the reply's result text.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port) : socket_(io_) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        socket_.set_option(asio::ip::tcp::no_delay(true));
    }

    std::string call(const std::string& method, const nlohmann::json& params) {
        nlohmann::json request = {{"id", std::to_string(++id_)},
                                  {"jsonrpc", "2.0"},
                                  {"method", "business." + method},
                                  {"params", params}};
        http::request<http::string_body> post{http::verb::post, "/zorv_vadu_business/rpc", 11};
        post.set(http::field::host, "127.0.0.1");
        post.set(http::field::content_type, "application/json");
        post.set("X-Zorv-Context", kContext);
        post.body() = request.dump();
        post.prepare_payload();
        http::write(socket_, post);
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        http::read(socket_, buffer_, parser);
        auto reply = nlohmann::json::parse(parser.get().body());
        if (!reply.contains("result")) fail(method + " failed: " + reply.dump());
        return reply["result"].get<std::string>();
    }

  private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    unsigned long id_ = 0;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

zorv::PersonView sample_person(std::size_t i) {
    using zorv::PersonRole;
    static const char* const kCountries[] = {"DE", "GB", "FR", "NL", "US", "CH"};
    zorv::PersonView p;
    p.name = fmt::format("Person {} Example-Name", i);
    p.description = fmt::format("Met at the spring fair; follow up on round {}.", i % 7);
    p.emails = {fmt::format("person{}@example.org", i), fmt::format("p{}@example.com", i)};
    p.phones = {fmt::format("+49 30 {:07}", i)};
    p.roles = {i % 2 ? PersonRole::Investor : PersonRole::Founder, PersonRole::Advisor};
    p.country = kCountries[i % std::size(kCountries)];
    p.tags = {"vip", "bench"};
    p.active = i % 5 != 0;
    return p;
}

// The processor time `pid` has used so far (user and system), in ms.
double cpu_ms(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto fields = text.substr(text.rfind(')') + 2);  // after the command name
    std::istringstream in(fields);
    std::string skip;
    for (int i = 0; i < 11; ++i) in >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    in >> user >> system;
    return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double millis_of(const std::function<void()>& work) {
    auto started = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

int run(int runs) {
    zorv::testing::VaduLocalProcess vadu;
    fs::path dir = zorv::testing::make_temp_dir("bench");
    fs::create_directories(dir / "data");
    const std::string socket = (dir / "s" / "zorv_biz" / "ui.sock").string();
    ChildProcess ui(ChildOptions{{ZORV_UI_BINARY},
                                 {{"ZORV_SOCKET_DIR", (dir / "s").string()},
                                  {"ZORV_VADU_URL", vadu.base_url()},
                                  {"ZORV_LOG", "warn"},
                                  {"NO_COLOR", "1"},
                                  {"BASE_PATH", std::nullopt}},
                                 dir / "data",
                                 dir / "ui.log",
                                 dir / "ui.log"});
    if (!zorv::testing::eventually([&] { return fs::exists(socket) || !ui.running(); }) ||
        !fs::exists(socket))
        fail("zorv_biz_ui did not start:\n" + ui.stdout_text());

    auto store = zorv::Store::with_base_url("", vadu.base_url());

    // The page's record-store calls, made by the plain client.
    auto round_trips = [&](RawClient& client, std::size_t expected) {
        auto sids = lines_of(client.call("person.list", nlohmann::json::object()));
        if (sids.size() != expected) fail(fmt::format("person.list named {} sids", sids.size()));
        for (const auto& sid : sids) client.call("person.get", nlohmann::json{{"sid", sid}});
    };
    auto page = [&](std::size_t expected) {
        Page answer = get_over_socket(socket, std::string("/c/") + kContext + "/persons");
        if (answer.status != 200) fail(fmt::format("the persons page answered {}", answer.status));
        // One detail link a person.
        std::size_t links = 0;
        const std::string link = std::string("href=\"/c/") + kContext + "/persons/";
        for (auto at = answer.body.find(link); at != std::string::npos;
             at = answer.body.find(link, at + 1)) {
            if (answer.body.compare(at + link.size(), 4, "new\"") != 0) ++links;
        }
        if (links != expected)
            fail(fmt::format("the page lists {} persons, not {}", links, expected));
    };
    // `work(i)` on each of `connections` threads at once; the wall time in ms.
    auto at_once = [](std::size_t connections, const std::function<void(std::size_t)>& work) {
        return millis_of([&] {
            std::vector<std::string> failures(connections);
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < connections; ++i) {
                threads.emplace_back([&, i] {
                    try {
                        work(i);
                    } catch (const std::exception& e) {
                        failures[i] = e.what();
                    }
                });
            }
            for (auto& thread : threads) thread.join();
            for (const auto& failure : failures)
                if (!failure.empty()) fail(failure);
        });
    };
    // Fills up to `size` persons, eight saves at a time.
    std::size_t stored = 0;
    auto fill = [&](std::size_t size) {
        std::atomic<std::size_t> next{stored};
        at_once(8, [&](std::size_t) {
            for (std::size_t i; (i = next++) < size;) {
                if (!zorv::save_person(*store, sample_person(i), kContext))
                    fail("person.set failed");
            }
        });
        stored = size;
    };

    fmt::print("persons list page against the raw record-store round trips it needs\n");
    fmt::print(
        "(times in ms: medians of the timed runs, after one warm-up; ratio = page / raw,\n"
        " the median of each run's own ratio, with its range; app µs/pers = the\n"
        " application's processor time, user and system, a listed person)\n\n");
    fmt::print("{:>8}  {:>11}  {:>4}  {:>9}  {:>9}  {:>6}  {:>11}  {:>11}\n", "persons",
               "connections", "runs", "page", "raw", "ratio", "ratio range", "app µs/pers");

    constexpr std::size_t kMostConnections = 16;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < kMostConnections; ++i)
        clients.push_back(std::make_unique<RawClient>(vadu.port()));

    for (std::size_t size : {std::size_t{100}, std::size_t{1000}, std::size_t{10000}}) {
        fill(size);
        int size_runs = size >= 10000 ? std::max(3, runs / 3) : runs;
        for (std::size_t connections : {std::size_t{1}, kMostConnections}) {
            auto page_once = [&] { return at_once(connections, [&](std::size_t) { page(size); }); };
            auto raw_once = [&] {
                return at_once(connections, [&](std::size_t i) { round_trips(*clients[i], size); });
            };
            page_once();
            raw_once();
            std::vector<double> page_ms, raw_ms, ratios;
            double cpu_used = 0;
            for (int r = 0; r < size_runs; ++r) {
                double cpu_before = cpu_ms(ui.pid());
                page_ms.push_back(page_once());
                cpu_used += cpu_ms(ui.pid()) - cpu_before;
                raw_ms.push_back(raw_once());
                ratios.push_back(page_ms.back() / raw_ms.back());
            }
            auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
            double cpu_per_person =
                cpu_used * 1000.0 / static_cast<double>(size_runs * connections * size);
            fmt::print("{:>8}  {:>11}  {:>4}  {:>9.2f}  {:>9.2f}  {:>6.2f}  {:>11}  {:>11.1f}\n",
                       size, connections, size_runs, median(page_ms), median(raw_ms),
                       median(ratios), fmt::format("{:.2f}-{:.2f}", *low, *high), cpu_per_person);
            std::fflush(stdout);
        }
    }

    ui.signal(SIGTERM);
    ui.wait();
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            fmt::print(stderr, "usage: persons_list_bench [--runs N]\n");
            return 2;
        }
    }
    if (runs < 1 || runs > 1000) {
        fmt::print(stderr, "persons_list_bench: --runs must be 1 to 1000\n");
        return 2;
    }
    try {
        return run(runs);
    } catch (const std::exception& e) {
        fmt::print(stderr, "persons_list_bench: {}\n", e.what());
        return 1;
    }
}
