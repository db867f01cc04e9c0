// big_files_bench: chat flow files under large sends and many senders, and
// the endpoints that serve files, with files of 100 MB and more. Each
// measurement runs against a fresh zorv_biz_ui, so its peak resident memory
// (VmHWM) is its own:
//   1. sixty sends of a 1.8 MB message to one chat, one after the other: the
//      time and processor time of sends 1, 20, 40 and 60, the flow files made
//      and whether every message is in them (with --compare, of that build
//      too);
//   2. eight one-word sends at once, onto eight empty flows, onto eight flows
//      a word short of the size limit and onto eight full ones (the word
//      starts the next flow): each answer's time, side by side;
//   3. ten editor reads at once of a 128 MB file, and ten chat file reads at
//      once of a 108 MB flow file: the answers and the peak memory;
//   4. many writers: 120 kept-alive connections sending one-word messages to
//      one chat for 20 s, onto a flow filled by five sends to within 1 MiB of
//      the size limit, while the new-person form page is fetched every
//      200 ms: the sends answered and refused as busy, their times, the
//      form page's slowest answer, and whether every answered message is in
//      the flow files exactly once and in its connection's order. With
//      --compare BINARY the same runs against that zorv_biz_ui (an earlier
//      commit's build) too, in turns, and the two are printed side by side;
//   5. special files as the current flow (a FIFO, a link to /dev/zero): one
//      send's time, then forty such sends at once while the form page is
//      fetched every 200 ms, and the peak memory; with --compare BINARY that
//      build too, in turns (a build from before special files were refused,
//      4f7e01b and earlier, waits for ever on the FIFO: compare those with
//      --only 4).
//
//   big_files_bench [--runs N] [--only LIST] [--compare BINARY] [--rounds R]
//     N: turns of the eight sends (default 3); LIST: the measurements to
//     run, comma-separated numbers (default all); R: rounds of 4 and 5
//     (default 1), the build that goes first taking turns between rounds.

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ai/flow_files.hpp"
#include "bench_support.hpp"
#include "support/vadu_local_process.hpp"

namespace {

namespace fs = std::filesystem;
using zorv::bench::fail;

struct Answer {
    int status = 0;
    std::uint64_t body_bytes = 0;
    double ms = 0;
};

// One request on a new connection ("Connection: close"), the answer read to
// its end and counted, not kept.
Answer request(const std::string& socket_path, const std::string& method, const std::string& target,
               const std::string& body = "") {
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("cannot connect to " + socket_path);
    const std::string head = fmt::format(
        "{} {} HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n",
        method, target, body.size());
    for (const std::string* part : {&head, &body}) {
        std::size_t sent = 0;
        while (sent < part->size()) {
            const ssize_t n = ::write(fd, part->data() + sent, part->size() - sent);
            if (n <= 0) fail("cannot send to " + socket_path);
            sent += static_cast<std::size_t>(n);
        }
    }
    std::string start_of_answer;
    std::uint64_t total = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        if (start_of_answer.size() < 4096)
            start_of_answer.append(buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    Answer answer;
    answer.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (start_of_answer.size() > 12) answer.status = std::atoi(start_of_answer.c_str() + 9);
    const auto head_end = start_of_answer.find("\r\n\r\n");
    if (head_end != std::string::npos) answer.body_bytes = total - (head_end + 4);
    return answer;
}

Answer send_message(const zorv::bench::UiProcess& ui, const std::string& id,
                    const std::string& text) {
    return request(ui.socket_path(), "POST", "/api/chat/persons/" + id + "/send",
                   R"({"message":")" + text + "\"}");
}

std::string words(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "holding met at the spring fair ";
    text.resize(bytes);
    return text;
}

// Every answer of `n` requests made at once.
std::vector<Answer> at_once(std::size_t n, const std::function<Answer(std::size_t)>& one) {
    std::vector<Answer> answers(n);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back([&, i] { answers[i] = one(i); });
    for (auto& t : threads) t.join();
    return answers;
}

std::string statuses(const std::vector<Answer>& answers) {
    std::string text;
    for (const auto& a : answers) text += fmt::format("{} ", a.status);
    return text;
}

double slowest(const std::vector<Answer>& answers) {
    double ms = 0;
    for (const auto& a : answers) ms = std::max(ms, a.ms);
    return ms;
}

std::string file_of_size(std::uint64_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) text += "a line of a large file, written for the benchmark\n";
    text.resize(bytes);
    return text;
}

void write_text(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return fmt::format("{} {} {}", one, five, fifteen);
}

// 1. Sixty large sends.
void large_sends(const std::string& vadu_url, const std::string& label, const std::string& binary) {
    constexpr int kSends = 60;
    zorv::bench::UiProcess ui(binary, vadu_url);
    const std::string message = words(1'800'000);
    fmt::print(
        "1. {} sends of a 1.8 MB message to one chat, one after the other ({}; load average {})\n",
        kSends, label, load_average());
    fmt::print("   {:>5} {:>10} {:>14}\n", "send", "ms", "processor ms");
    std::vector<double> ms;
    const double cpu_start = ui.cpu_ms();
    for (int i = 1; i <= kSends; ++i) {
        const double cpu_before = ui.cpu_ms();
        const Answer answer = send_message(ui, "big", fmt::format("{} {}", i, message));
        if (answer.status != 500) fail(fmt::format("send {} answered {}", i, answer.status));
        ms.push_back(answer.ms);
        if (i == 1 || i % 20 == 0)
            fmt::print("   {:>5} {:>10.1f} {:>14.0f}\n", i, answer.ms, ui.cpu_ms() - cpu_before);
    }
    fmt::print("   all {} sends: {:.0f} ms of processor time; send 60 / send 1: {:.2f}\n", kSends,
               ui.cpu_ms() - cpu_start, ms.back() / ms.front());
    const fs::path folder = zorv::flow_folder_path(
        zorv::tenant_flows_root(ui.data_dir(), "larkmoor"), "persons", "big");
    int kept = 0;
    std::vector<std::string> sizes;
    for (std::uint32_t n = 1; fs::exists(folder / fmt::format("{}.md", n)); ++n) {
        auto flow = zorv::load_flow(zorv::tenant_flows_root(ui.data_dir(), "larkmoor"), "persons",
                                    "big", n);
        if (!flow) fail(flow.error().message);
        for (const auto& m : flow->messages)
            if (m.content == fmt::format("{} {}", kept + 1, message)) ++kept;
        sizes.push_back(
            fmt::format("{:.2f}", fs::file_size(folder / fmt::format("{}.md", n)) / 1048576.0));
    }
    fmt::print("   flow files: {} (MiB: {}); messages kept in order: {} of {}\n", sizes.size(),
               fmt::join(sizes, " "), kept, kSends);
    fmt::print("   peak resident memory: {:.1f} MiB\n\n", ui.peak_rss_mib());
}

// 2. Eight sends at once.
void eight_at_once(const std::string& vadu_url, int runs) {
    zorv::bench::UiProcess ui(ZORV_UI_BINARY, vadu_url);
    constexpr std::size_t kChats = 8;
    // A flow file of `bytes` holding one long message.
    auto write_flow = [&](const std::string& id, std::uint64_t bytes) {
        zorv::Flow flow{"persons", id, 1, {}, {}, {{zorv::FlowMessageType::User, "", {}, {}}}};
        flow.messages[0].content = words(bytes - zorv::render_flow(flow).size());
        write_text(zorv::flow_file_path(zorv::tenant_flows_root(ui.data_dir(), "larkmoor"),
                                        "persons", id, 1),
                   zorv::render_flow(flow));
    };
    fmt::print("2. eight one-word sends at once, each chat its own flow (slowest answer, ms)\n");
    fmt::print("   {:>4} {:>12} {:>16} {:>12} {:>10} {:>10}\n", "run", "empty flows",
               "a word short", "full flows", "short/empty", "full/empty");
    std::vector<double> short_ratios, full_ratios;
    for (int run = 1; run <= runs; ++run) {
        std::vector<double> slowest_of;
        for (const char* kind : {"empty", "short", "full"}) {
            for (std::size_t i = 0; i < kChats; ++i) {
                const std::string id = fmt::format("{}{}-{}", kind, run, i);
                if (kind == std::string("short")) write_flow(id, zorv::kMaxFlowFileBytes - 200);
                if (kind == std::string("full")) write_flow(id, zorv::kMaxFlowFileBytes - 8);
            }
            auto answers = at_once(kChats, [&](std::size_t i) {
                return send_message(ui, fmt::format("{}{}-{}", kind, run, i), "hello");
            });
            for (const auto& a : answers)
                if (a.status != 500) fail("a send answered " + statuses(answers));
            slowest_of.push_back(slowest(answers));
        }
        short_ratios.push_back(slowest_of[1] / slowest_of[0]);
        full_ratios.push_back(slowest_of[2] / slowest_of[0]);
        fmt::print("   {:>4} {:>12.1f} {:>16.1f} {:>12.1f} {:>10.1f} {:>10.1f}\n", run,
                   slowest_of[0], slowest_of[1], slowest_of[2], short_ratios.back(),
                   full_ratios.back());
    }
    // Where each word went: the short flows grew, the full ones were left.
    const auto short_size = fs::file_size(zorv::flow_file_path(
        zorv::tenant_flows_root(ui.data_dir(), "larkmoor"), "persons", "short1-0", 1));
    const bool full_moved =
        fs::exists(zorv::flow_file_path(zorv::tenant_flows_root(ui.data_dir(), "larkmoor"),
                                        "persons", "full1-0", 2)) &&
        fs::file_size(zorv::flow_file_path(zorv::tenant_flows_root(ui.data_dir(), "larkmoor"),
                                           "persons", "full1-0", 1)) == zorv::kMaxFlowFileBytes - 8;
    fmt::print(
        "   a word-short flow is now {} bytes (limit {}); the full flow's word went to flow 2: "
        "{}\n",
        short_size, zorv::kMaxFlowFileBytes, full_moved ? "yes" : "no");
    fmt::print("   peak resident memory: {:.1f} MiB\n\n", ui.peak_rss_mib());
}

// 3. Ten large reads at once.
void big_reads(const std::string& vadu_url) {
    constexpr std::size_t kReads = 10;
    fmt::print("3. ten reads at once of a large file\n");
    {
        zorv::bench::UiProcess ui(ZORV_UI_BINARY, vadu_url);
        write_text(ui.data_dir() / "big.md", file_of_size(128u << 20));
        const double idle = ui.rss_mib();
        auto answers = at_once(kReads, [&](std::size_t) {
            return request(ui.socket_path(), "GET", "/api/edit?file=big.md");
        });
        fmt::print(
            "   editor, 128 MiB file: statuses {}slowest {:.1f} ms; memory idle {:.1f} MiB, peak "
            "{:.1f} MiB\n",
            statuses(answers), slowest(answers), idle, ui.peak_rss_mib());
    }
    {
        zorv::bench::UiProcess ui(ZORV_UI_BINARY, vadu_url);
        constexpr std::uint64_t kSize = 108'000'000;
        write_text(zorv::flow_file_path(zorv::tenant_flows_root(ui.data_dir(), "larkmoor"),
                                        "persons", "big", 1),
                   file_of_size(kSize));
        const double idle = ui.rss_mib();
        auto answers = at_once(kReads, [&](std::size_t) {
            return request(ui.socket_path(), "GET",
                           "/api/chat/file/flows/larkmoor/persons/big/1.md");
        });
        std::size_t whole = 0;
        for (const auto& a : answers)
            if (a.status == 200 && a.body_bytes == kSize) ++whole;
        fmt::print(
            "   chat file, 108 MB flow file: {} of {} sent whole, slowest {:.1f} ms; memory idle "
            "{:.1f} MiB, peak {:.1f} MiB\n",
            whole, kReads, slowest(answers), idle, ui.peak_rss_mib());
    }
}

// A kept-alive connection to the application's socket, one request at a time.
class Connection {
  public:
    explicit Connection(const std::string& socket_path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("cannot connect to " + socket_path);
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The answer's status and time; 0 when the connection ended.
    Answer post_json(const std::string& target, const std::string& body) {
        const auto start = std::chrono::steady_clock::now();
        const std::string text = fmt::format(
            "POST {} HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
            "Content-Length: {}\r\n\r\n{}",
            target, body.size(), body);
        Answer answer;
        if (!write_all(text)) return answer;
        // The head, then as many body bytes as it announces.
        std::string::size_type head_end;
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!read_more()) return answer;
        const std::string head = buffer_.substr(0, head_end);
        std::uint64_t length = 0;
        for (const char* name : {"content-length: ", "Content-Length: "})
            if (auto at = head.find(name); at != std::string::npos)
                length = std::strtoull(head.c_str() + at + std::strlen(name), nullptr, 10);
        while (buffer_.size() < head_end + 4 + length)
            if (!read_more()) return answer;
        buffer_.erase(0, head_end + 4 + length);
        answer.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
        answer.body_bytes = length;
        answer.ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        return answer;
    }

  private:
    bool write_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool read_more() {
        char chunk[16384];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buffer_;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The form page fetched every 200 ms on a thread of its own while it lives.
class FormPagePoller {
  public:
    explicit FormPagePoller(const zorv::bench::UiProcess& ui)
        : thread_([this, &ui] {
              while (!stop_) {
                  const auto next =
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                  const Answer a = request(ui.socket_path(), "GET", "/c/larkmoor/persons/new");
                  {
                      std::lock_guard guard(mutex_);
                      times_.push_back(a.ms);
                      if (a.status != 200) ++failed_;
                  }
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~FormPagePoller() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string summary() {
        stop();
        return fmt::format("{} fetches, not 200: {}, median {:.1f} ms, slowest {:.1f} ms",
                           times_.size(), failed_, percentile(times_, 0.5),
                           percentile(times_, 1.0));
    }
    double slowest() {
        stop();
        return percentile(times_, 1.0);
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> times_;
    int failed_ = 0;
    std::thread thread_;
};

std::string flow_sizes(const fs::path& data_dir, const std::string& id) {
    std::vector<std::string> sizes;
    const fs::path folder =
        zorv::flow_folder_path(zorv::tenant_flows_root(data_dir, "larkmoor"), "persons", id);
    for (std::uint32_t n = 1; fs::exists(folder / fmt::format("{}.md", n)); ++n)
        sizes.push_back(
            fmt::format("{}.md {}", n, fs::file_size(folder / fmt::format("{}.md", n))));
    return sizes.empty() ? "none" : fmt::format("{}", fmt::join(sizes, ", "));
}

struct WritersResult {
    std::size_t answered = 0;
    std::size_t busy = 0;
    std::size_t other = 0;
    std::vector<double> answered_ms, busy_ms;
    double form_slowest = 0;
    std::string form;
    bool exactly_once_in_order = false;
    std::string check;
    std::string before, after;
    double peak_mib = 0;
    std::string load_before, load_after;
};

// 4. Many writers onto one flow, against one binary.
WritersResult many_writers_run(const std::string& binary, const std::string& vadu_url) {
    constexpr std::size_t kConnections = 120;
    constexpr auto kDuration = std::chrono::seconds(20);
    zorv::bench::UiProcess ui(binary, vadu_url);
    WritersResult result;
    // Filled by sends as a visitor would fill it: four of 2,000,000
    // characters and one of 280,000.
    for (std::size_t bytes : {2'000'000u, 2'000'000u, 2'000'000u, 2'000'000u, 280'000u}) {
        const Answer a = send_message(ui, "busy", words(bytes));
        if (a.status != 500) fail(fmt::format("a filling send answered {}", a.status));
    }
    result.before = flow_sizes(ui.data_dir(), "busy");
    const std::size_t filled_messages = 5;
    result.load_before = load_average();

    std::vector<std::vector<int>> sent_ok(kConnections), refused(kConnections);
    std::mutex mutex;
    const auto until = std::chrono::steady_clock::now() + kDuration;
    FormPagePoller poller(ui);
    std::vector<std::thread> senders;
    for (std::size_t c = 0; c < kConnections; ++c)
        senders.emplace_back([&, c] {
            Connection connection(ui.socket_path());
            for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
                const Answer a = connection.post_json(
                    "/api/chat/persons/busy/send", fmt::format(R"({{"message":"c{}m{}"}})", c, n));
                std::lock_guard guard(mutex);
                if (a.status == 500) {
                    ++result.answered;
                    result.answered_ms.push_back(a.ms);
                    sent_ok[c].push_back(n);
                } else if (a.status == 503) {
                    ++result.busy;
                    result.busy_ms.push_back(a.ms);
                    refused[c].push_back(n);
                } else {
                    ++result.other;
                    if (a.status == 0) return;
                }
            }
        });
    for (auto& t : senders) t.join();
    result.form_slowest = poller.slowest();
    result.form = poller.summary();
    result.load_after = load_average();
    result.after = flow_sizes(ui.data_dir(), "busy");
    result.peak_mib = ui.peak_rss_mib();

    // Every answered message once, in its connection's order; no refused one.
    std::vector<std::vector<int>> found(kConnections);
    std::size_t others = 0, flows = 0;
    const fs::path folder = zorv::flow_folder_path(
        zorv::tenant_flows_root(ui.data_dir(), "larkmoor"), "persons", "busy");
    for (std::uint32_t n = 1; fs::exists(folder / fmt::format("{}.md", n)); ++n, ++flows) {
        auto flow = zorv::load_flow(zorv::tenant_flows_root(ui.data_dir(), "larkmoor"), "persons",
                                    "busy", n);
        if (!flow) fail(flow.error().message);
        for (const auto& m : flow->messages) {
            unsigned c = 0;
            int k = 0;
            if (std::sscanf(m.content.c_str(), "c%um%d", &c, &k) == 2 && c < kConnections &&
                m.content == fmt::format("c{}m{}", c, k))
                found[c].push_back(k);
            else
                ++others;
        }
    }
    std::size_t wrong = 0;
    for (std::size_t c = 0; c < kConnections; ++c)
        if (found[c] != sent_ok[c]) ++wrong;
    result.exactly_once_in_order = wrong == 0 && others == filled_messages;
    result.check = fmt::format("{} connections of {} as answered; other messages {} (filling: {})",
                               kConnections - wrong, kConnections, others, filled_messages);
    return result;
}

void print_writers(const std::string& label, const WritersResult& r) {
    fmt::print("   {}:\n", label);
    fmt::print("     load average before {}, after {}\n", r.load_before, r.load_after);
    fmt::print("     flow files before: {}; after: {}\n", r.before, r.after);
    fmt::print(
        "     sends answered {} ({:.0f}/s), refused busy (503) {}, other {}; answered p50 "
        "{:.1f} ms, p99 {:.1f} ms, slowest {:.1f} ms; busy answers slowest {:.1f} ms\n",
        r.answered, r.answered / 20.0, r.busy, r.other, percentile(r.answered_ms, 0.5),
        percentile(r.answered_ms, 0.99), percentile(r.answered_ms, 1.0),
        percentile(r.busy_ms, 1.0));
    fmt::print("     form page: {}\n", r.form);
    fmt::print("     exactly once, in each connection's order: {} ({})\n",
               r.exactly_once_in_order ? "yes" : "NO", r.check);
    fmt::print("     peak resident memory: {:.1f} MiB\n", r.peak_mib);
}

// The builds to run in round `round` (from 1): this tree and the compared
// one, the first of them taking turns.
std::vector<std::pair<std::string, std::string>> builds_of_round(
    const std::optional<std::string>& compare, int round) {
    std::vector<std::pair<std::string, std::string>> builds = {{"this tree", ZORV_UI_BINARY}};
    if (compare) builds.emplace_back("compared", *compare);
    if (round % 2 == 0) std::reverse(builds.begin(), builds.end());
    return builds;
}

void many_writers(const std::string& vadu_url, const std::optional<std::string>& compare,
                  int rounds) {
    fmt::print(
        "4. 120 connections sending one-word messages to one chat for 20 s, onto a flow filled "
        "to within 1 MiB of the {} byte limit; the form page every 200 ms\n",
        zorv::kMaxFlowFileBytes);
    for (int round = 1; round <= rounds; ++round) {
        std::map<std::string, WritersResult> results;
        for (const auto& [label, binary] : builds_of_round(compare, round)) {
            fmt::print("   round {}: running {} ({})\n", round, label, binary);
            std::fflush(stdout);
            results[label] = many_writers_run(binary, vadu_url);
            print_writers(label, results[label]);
            std::fflush(stdout);
        }
        if (results.size() == 2) {
            const WritersResult& now = results["this tree"];
            const WritersResult& then = results["compared"];
            fmt::print(
                "   round {}, this tree / compared: answered sends {:.2f}, p99 {:.4f}, form page "
                "slowest {:.4f}\n",
                round, static_cast<double>(now.answered) / std::max<std::size_t>(1, then.answered),
                percentile(now.answered_ms, 0.99) /
                    std::max(1e-9, percentile(then.answered_ms, 0.99)),
                now.form_slowest / std::max(1e-9, then.form_slowest));
        }
    }
    fmt::print("\n");
}

// 5. A FIFO or a link to /dev/zero as the current flow, against one build.
void special_files_run(const std::string& label, const std::string& binary,
                       const std::string& vadu_url) {
    for (const std::string kind : {"FIFO", "link to /dev/zero"}) {
        zorv::bench::UiProcess ui(binary, vadu_url);
        const fs::path folder = zorv::flow_folder_path(
            zorv::tenant_flows_root(ui.data_dir(), "larkmoor"), "persons", "odd");
        write_text(folder / "1.md", zorv::render_flow({"persons", "odd", 1, {}, {}, {}}));
        if (kind == "FIFO") {
            if (::mkfifo((folder / "2.md").c_str(), 0600) != 0) fail("mkfifo failed");
        } else {
            fs::create_symlink("/dev/zero", folder / "2.md");
        }
        const Answer one = send_message(ui, "odd", "hello");
        FormPagePoller poller(ui);
        auto answers = at_once(
            40, [&](std::size_t i) { return send_message(ui, "odd", fmt::format("w{}", i)); });
        // The form page keeps being fetched a little after the sends.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        const std::string form = poller.summary();
        std::set<int> statuses_seen;
        for (const auto& a : answers) statuses_seen.insert(a.status);
        fmt::print(
            "   {}, {}: one send {} in {:.1f} ms; forty at once: statuses {}, slowest {:.1f} ms; "
            "form page: {}; 1.md unchanged: {}; peak resident memory {:.1f} MiB\n",
            label, kind, one.status, one.ms, fmt::join(statuses_seen, " "), slowest(answers), form,
            fs::file_size(folder / "1.md") ==
                    zorv::render_flow({"persons", "odd", 1, {}, {}, {}}).size()
                ? "yes"
                : "no",
            ui.peak_rss_mib());
        std::fflush(stdout);
    }
}

void special_files(const std::string& vadu_url, const std::optional<std::string>& compare,
                   int rounds) {
    fmt::print("5. a special file as the current flow (2.md beside 1.md); load average {}\n",
               load_average());
    for (int round = 1; round <= rounds; ++round)
        for (const auto& [label, binary] : builds_of_round(compare, round))
            special_files_run(fmt::format("round {}, {}", round, label), binary, vadu_url);
    fmt::print("\n");
}

struct Options {
    std::set<int> only;
    std::optional<std::string> compare;
    int rounds = 1;
};

Options options;

int run(int runs) {
    zorv::testing::VaduLocalProcess vadu;
    const auto wanted = [](int n) { return options.only.empty() || options.only.count(n) > 0; };
    if (wanted(1)) {
        large_sends(vadu.base_url(), "this tree", ZORV_UI_BINARY);
        if (options.compare) large_sends(vadu.base_url(), "compared", *options.compare);
    }
    if (wanted(2)) eight_at_once(vadu.base_url(), runs);
    if (wanted(3)) big_reads(vadu.base_url());
    if (wanted(4)) many_writers(vadu.base_url(), options.compare, options.rounds);
    if (wanted(5)) special_files(vadu.base_url(), options.compare, options.rounds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --only, --compare and --rounds are this bench's own; the rest goes to run_main.
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compare" && i + 1 < argc) {
            // Absolute: the build is started from its own data folder.
            options.compare = fs::absolute(argv[++i]).string();
        } else if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            std::string list = argv[++i];
            for (std::size_t at = 0; at <= list.size();) {
                const auto end = std::min(list.find(',', at), list.size());
                options.only.insert(std::atoi(list.substr(at, end - at).c_str()));
                at = end + 1;
            }
        } else {
            rest.push_back(argv[i]);
        }
    }
    return zorv::bench::run_main(static_cast<int>(rest.size()), rest.data(), "big_files_bench", 3,
                                 run);
}
