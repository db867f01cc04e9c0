/*
 * Runs the measured application as a child process in a temporary folder, talks HTTP to it over
 * its Unix socket and reads its memory, processor time and allocator from /proc, which works only
 * while the child is alive. Beside it stands a JSON-RPC client that keeps one TCP connection and
 * takes one call at a time. Errors travel as exceptions: fail throws them, millis_at_once carries
 * them from its threads to the caller, and run_main turns them into an exit status.
 */
#include "bench_support.hpp"

#include <fmt/core.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zorv::bench {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

UiProcess::UiProcess(const std::string& binary, const std::string& vadu_url,
                     const std::vector<std::pair<std::string, std::string>>& env)
    : dir_(testing::make_temp_dir("bench")) {
    fs::create_directories(dir_ / "data");
    // The child is told only the folder "s"; the rest of the path must match where the application
    // puts its socket below it, or the wait further down never sees the file.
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
    // The wait also ends when the child has exited, so the socket is looked for once more: without
    // it, the start failed, and the child's own output goes into the message.
    if (!testing::eventually([&] { return fs::exists(socket_) || !process_->running(); }) ||
        !fs::exists(socket_))
        fail("zorv_biz_ui did not start:\n" + process_->stdout_text());
#if defined(ZORV_JEMALLOC)
    // A build that ships jemalloc measures nothing else: its library mapped
    // and the background purge its settings ask for running. Another build
    // run beside it for a comparison runs on whatever it shipped.
    if (fs::equivalent(binary, ZORV_SHIPPED_UI_BINARY) &&
        allocator().find("background") == std::string::npos)
        fail("zorv_biz_ui runs on " + allocator() + ", not on jemalloc with its settings");
#endif
}

// The child must have ended before the folder goes, since its data, log and socket are in there.
// The error code keeps a failed removal from throwing out of the destructor.
UiProcess::~UiProcess() {
    process_->signal(SIGTERM);
    process_->wait();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

namespace {

// `request` on a new connection to `socket_path`, and its answer.
template <class Body>
Page exchange(const std::string& socket_path, http::request<Body>& request) {
    asio::io_context io;
    asio::local::stream_protocol::socket socket(io);
    socket.connect(asio::local::stream_protocol::endpoint(socket_path));
    request.set(http::field::host, "localhost");
    request.set(http::field::connection, "close");
    // Sets Content-Length from the body, so it has to come after the body is filled in.
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast's parser refuses a body over its default limit; a large page must not fail the
    // benchmark.
    parser.body_limit(boost::none);
    http::read(socket, buffer, parser);
    // Any status is handed back as it came; only connection and protocol errors throw, so the
    // caller checks the status itself.
    return {parser.get().result_int(), std::move(parser.get().body())};
}

}  // namespace

Page UiProcess::get(const std::string& target) const {
    http::request<http::empty_body> request{http::verb::get, target, 11};
    return exchange(socket_, request);
}

Page UiProcess::post_form(const std::string& target, const std::string& body) const {
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = body;
    return exchange(socket_, request);
}

namespace {

// A "Vm...:" line of /proc/PID/status in MiB.
double status_mib(pid_t pid, const char* field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        // The kernel writes these lines in kB: "VmRSS:   20480 kB" is read from after the colon,
        // strtod skips the blanks and stops at the unit, and 20480 / 1024 gives 20 MiB.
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

struct RawStoreClient::Impl {
    // Declared before the socket, which is built on it and has to be destroyed first.
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    // Kept from call to call, because a read may take in more bytes than the answer it was for.
    boost::beast::flat_buffer buffer;
    std::string context;
    unsigned long id = 0;
};

RawStoreClient::RawStoreClient(std::uint16_t port, std::string context)
    : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    impl_->socket.connect({asio::ip::make_address("127.0.0.1"), port});
    // Small requests leave at once instead of waiting for an earlier packet's acknowledgement,
    // which would be counted as the store's time.
    impl_->socket.set_option(asio::ip::tcp::no_delay(true));
}

// Defined here, where Impl is complete, as the unique_ptr needs to delete it.
RawStoreClient::~RawStoreClient() = default;

std::string RawStoreClient::call(const std::string& method, const std::string& params_json) {
    // Doubled braces print as single ones. Method "person.get" with params {"sid":"7"} becomes
    // "method":"business.person.get","params":{"sid":"7"}. Neither is escaped, so params_json must
    // already be valid JSON.
    std::string body =
        fmt::format(R"({{"id":"{}","jsonrpc":"2.0","method":"business.{}","params":{}}})",
                    ++impl_->id, method, params_json);
    http::request<http::string_body> post{http::verb::post, "/zorv_vadu_business/rpc", 11};
    post.set(http::field::host, "127.0.0.1");
    post.set(http::field::content_type, "application/json");
    post.set("X-Zorv-Context", impl_->context);
    post.body() = std::move(body);
    post.prepare_payload();
    http::write(impl_->socket, post);
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(impl_->socket, impl_->buffer, parser);
    // The HTTP status is not looked at: the JSON decides. A body that is not JSON, or a result
    // that is not a string, throws as well.
    auto reply = nlohmann::json::parse(parser.get().body());
    if (!reply.contains("result")) fail(method + " failed: " + reply.dump());
    return reply["result"].get<std::string>();
}

std::size_t RawStoreClient::read_all(const std::string& word) {
    auto sids = lines_of(call(word + ".list", "{}"));
    for (const auto& sid : sids) call(word + ".get", nlohmann::json{{"sid", sid}}.dump());
    return sids.size();
}

// For "a\nb\n" the position goes 0, 2, 4 and stops at the size, so a final line feed adds no empty
// line; an empty line in the middle is kept.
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

double millis_at_once(std::size_t threads, const std::function<void(std::size_t)>& work) {
    return millis_of([&] {
        // One slot a thread, sized before any starts, so the threads write without a lock.
        std::vector<std::string> failures(threads);
        std::vector<std::thread> running;
        for (std::size_t i = 0; i < threads; ++i) {
            running.emplace_back([&, i] {
                // An exception leaving a thread's function would end the whole program, so its
                // text is kept for the caller.
                try {
                    work(i);
                } catch (const std::exception& e) {
                    failures[i] = e.what();
                }
            });
        }
        // All threads are joined before a failure is thrown: they use this frame's variables, and
        // destroying a joinable thread terminates the program.
        for (auto& thread : running) thread.join();
        for (const auto& failure : failures)
            if (!failure.empty()) fail(failure);
    });
}

// The UiProcess constructor searches this text for "background", so that word must appear only
// when a purge thread was found.
std::string UiProcess::allocator() const {
    const std::string proc = fmt::format("/proc/{}", process_->pid());
    std::ifstream maps(proc + "/maps");
    std::string line;
    bool jemalloc = false;
    while (!jemalloc && std::getline(maps, line))
        jemalloc = line.find("/libjemalloc.so") != std::string::npos;
    if (!jemalloc) return "the C library's malloc";
    int purging = 0;
    std::error_code ec;
    // With the error code, a task folder that cannot be opened gives an empty loop, and the answer
    // is plain "jemalloc".
    for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        if (std::getline(comm, line) && line == "jemalloc_bg_thd") ++purging;
    }
    if (purging == 0) return "jemalloc";
    return fmt::format("jemalloc, {} background purge thread{}", purging, purging == 1 ? "" : "s");
}

double UiProcess::cpu_ms() const {
    std::ifstream stat(fmt::format("/proc/{}/stat", process_->pid()));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold blanks or a ')', so the fields
    // are counted from the last one.
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command name
    std::string skip;
    // The text now starts at field 3; skipping 11 leaves fields 14 and 15, user and system time.
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    // Both are in clock ticks: at 100 ticks a second, 200 + 50 ticks are 2500 ms.
    return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sorts its own copy, so the caller's order stays. {9, 1, 4, 2} gives (2 + 4) / 2 = 3. There must
// be at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double millis_of(const std::function<void()>& work) {
    // The steady clock does not jump when the system time is set. If the work throws, no time is
    // returned.
    auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
        .count();
}

// Needs at least one value, since both ends are dereferenced.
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
        // A "--runs" with no number after it falls through to the usage message.
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            fmt::print(stderr, "usage: {} [--runs N]\n", name);
            return 2;
        }
    }
    // atoi answers 0 for text that is no number, so "--runs abc" is turned away here too.
    if (runs < 1 || runs > 1000) {
        fmt::print(stderr, "{}: --runs must be 1 to 1000\n", name);
        return 2;
    }
    try {
        // What the benchmark returns becomes the exit status.
        return run(runs);
    } catch (const std::exception& e) {
        fmt::print(stderr, "{}: {}\n", name, e.what());
        return 1;
    }
}

}  // namespace zorv::bench
