#include "bench_support.hpp"

#include <fmt/core.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zorv::bench {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

UiProcess::UiProcess(const std::string& binary, const std::string& vadu_url,
                     const std::vector<std::pair<std::string, std::string>>& env)
    : dir_(testing::make_temp_dir("bench")) {
    fs::create_directories(dir_ / "data");
    socket_ = (dir_ / "s" / "zorv_biz" / "ui.sock").string();
    testing::ChildOptions options{{binary},
                                  {{"ZORV_SOCKET_DIR", (dir_ / "s").string()},
                                   {"ZORV_VADU_URL", vadu_url},
                                   {"ZORV_LOG", "warn"},
                                   {"NO_COLOR", "1"},
                                   {"BASE_PATH", std::nullopt}},
                                  dir_ / "data",
                                  dir_ / "ui.log",
                                  dir_ / "ui.log"};
    for (const auto& [name, value] : env) options.env.emplace_back(name, value);
    process_ = std::make_unique<testing::ChildProcess>(std::move(options));
    if (!testing::eventually([&] { return fs::exists(socket_) || !process_->running(); }) ||
        !fs::exists(socket_))
        fail("zorv_biz_ui did not start:\n" + process_->stdout_text());
}

UiProcess::~UiProcess() {
    process_->signal(SIGTERM);
    process_->wait();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

Page UiProcess::get(const std::string& target) const {
    asio::io_context io;
    asio::local::stream_protocol::socket socket(io);
    socket.connect(asio::local::stream_protocol::endpoint(socket_));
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

namespace {

// A "Vm...:" line of /proc/PID/status in MiB.
double status_mib(pid_t pid, const char* field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
    }
    fail(fmt::format("no {} for process {}", field, pid));
}

}  // namespace

double UiProcess::rss_mib() const {
    return status_mib(process_->pid(), "VmRSS:");
}

double UiProcess::peak_rss_mib() const {
    return status_mib(process_->pid(), "VmHWM:");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double millis_of(const std::function<void()>& work) {
    auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
        .count();
}

std::string spread(const std::vector<double>& values) {
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    return fmt::format("{:.2f}-{:.2f}", *low, *high);
}

void fail(const std::string& what) {
    throw std::runtime_error(what);
}

int run_main(int argc, char** argv, const char* name, int default_runs,
             const std::function<int(int)>& run) {
    int runs = default_runs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            fmt::print(stderr, "usage: {} [--runs N]\n", name);
            return 2;
        }
    }
    if (runs < 1 || runs > 1000) {
        fmt::print(stderr, "{}: --runs must be 1 to 1000\n", name);
        return 2;
    }
    try {
        return run(runs);
    } catch (const std::exception& e) {
        fmt::print(stderr, "{}: {}\n", name, e.what());
        return 1;
    }
}

}  // namespace zorv::bench
