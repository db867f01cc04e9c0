// big_files_bench: chat flow files under large sends, and the endpoints that
// serve files, with files of 100 MB and more. Each of the three measurements
// runs against a fresh zorv_biz_ui, so its peak resident memory (VmHWM) is
// its own:
//   1. sixty sends of a 1.8 MB message to one chat, one after the other: the
//      time and processor time of sends 1, 20, 40 and 60, the flow files made
//      and whether every message is in them;
//   2. eight one-word sends at once, onto eight empty flows, onto eight flows
//      a word short of the size limit (read and written whole) and onto eight
//      full ones (the word starts the next flow): each answer's time, side by
//      side;
//   3. ten editor reads at once of a 128 MB file, and ten chat file reads at
//      once of a 108 MB flow file: the answers and the peak memory.
//
//   big_files_bench [--runs N]   (N: turns of the eight sends, default 3)

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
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

// 1. Sixty large sends.
void large_sends(const std::string& vadu_url) {
    constexpr int kSends = 60;
    zorv::bench::UiProcess ui(ZORV_UI_BINARY, vadu_url);
    const std::string message = words(1'800'000);
    fmt::print("1. {} sends of a 1.8 MB message to one chat, one after the other\n", kSends);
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
    const fs::path folder = zorv::flow_folder_path(ui.data_dir(), "persons", "big");
    int kept = 0;
    std::vector<std::string> sizes;
    for (std::uint32_t n = 1; fs::exists(folder / fmt::format("{}.md", n)); ++n) {
        auto flow = zorv::load_flow(ui.data_dir(), "persons", "big", n);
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
        write_text(zorv::flow_file_path(ui.data_dir(), "persons", id, 1), zorv::render_flow(flow));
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
    const auto short_size =
        fs::file_size(zorv::flow_file_path(ui.data_dir(), "persons", "short1-0", 1));
    const bool full_moved =
        fs::exists(zorv::flow_file_path(ui.data_dir(), "persons", "full1-0", 2)) &&
        fs::file_size(zorv::flow_file_path(ui.data_dir(), "persons", "full1-0", 1)) ==
            zorv::kMaxFlowFileBytes - 8;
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
        write_text(zorv::flow_file_path(ui.data_dir(), "persons", "big", 1), file_of_size(kSize));
        const double idle = ui.rss_mib();
        auto answers = at_once(kReads, [&](std::size_t) {
            return request(ui.socket_path(), "GET", "/api/chat/file/flows/persons/big/1.md");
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

int run(int runs) {
    zorv::testing::VaduLocalProcess vadu;
    large_sends(vadu.base_url());
    eight_at_once(vadu.base_url(), runs);
    big_reads(vadu.base_url());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "big_files_bench", 3, run);
}
