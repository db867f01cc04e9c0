// vadu_reads_under_writes_bench: how long a single read waits in vadu-local
// while other connections write, on a disk where every flush takes long (a
// shim preloaded into vadu-local delays each fsync and fdatasync, 200 ms by
// default). Each round, for each build measured (taking turns at going
// first): vadu-local on a new database; 8 persons created in pembry; then 32
// kept-alive connections create persons in coldane over and over, and after
// a second 4 threads read one of pembry's persons (`business.person.get`),
// each read on a fresh connection, one after the other, for 10 s. Printed:
// each round's reads, their median and slowest time (connecting included)
// and the writes answered a second; then, over the rounds, the median of
// each build's slowest read and the other build's over this one's.
//
// Then, on a disk as it is (no shim), the cost of one write alone: one
// kept-alive connection creates persons one after the other for 5 s; printed
// each round: the writes, their median and 90th percentile time, and over
// the rounds the other build's median over this one's.
//
// ZORV_BENCH_VADU names another build's vadu-local to run beside this
// build's (an earlier commit's, to compare); ZORV_FSYNC_DELAY_MS sets the
// delay of each flush; ZORV_BENCH_CASES=slow or =lone runs only the one.
//
//   vadu_reads_under_writes_bench [--runs N]     (N: rounds, default 3)

#include <fmt/core.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "support/child_process.hpp"
#include "support/vadu_local_process.hpp"

namespace {

using zorv::bench::fail;
using zorv::bench::median;
using zorv::bench::millis_of;
using zorv::bench::RawStoreClient;
namespace fs = std::filesystem;

constexpr int kWriters = 32;
constexpr int kReaders = 4;
constexpr int kReadPersons = 8;
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kReadTime = std::chrono::seconds(10);
constexpr auto kLoneWriteTime = std::chrono::seconds(5);

std::string fsync_delay_ms() {
    const char* text = std::getenv("ZORV_FSYNC_DELAY_MS");
    return text && *text ? text : "200";
}

std::string person(const std::string& name) {
    return nlohmann::json{{"obj", fmt::format("P:\nname = \"{}\"\nsid = \"0000\"\n", name)}}.dump();
}

enum class Disk { Slow, AsItIs };

// vadu-local of one build on a new database, its every flush slowed down
// unless the disk is to be taken as it is.
class SlowDiskStore {
  public:
    explicit SlowDiskStore(const std::string& binary, Disk disk = Disk::Slow)
        : dir_(zorv::testing::make_temp_dir("vrw")) {
        zorv::testing::ChildOptions options{
            {binary, "--port", "0", "--db", (dir_ / "records.db").string()},
            {},
            dir_,
            dir_ / "vadu-local.log",
            dir_ / "vadu-local.log"};
        if (disk == Disk::Slow)
            options.env = {{"LD_PRELOAD", ZORV_FSYNC_SHIM},
                           {"ZORV_FSYNC_DELAY_MS", fsync_delay_ms()}};
        process_ = std::make_unique<zorv::testing::ChildProcess>(std::move(options));
        constexpr std::string_view kReady = "listening on http://127.0.0.1:";
        std::string log;
        zorv::testing::eventually([&] {
            log = process_->stderr_text();
            return log.find(kReady) != std::string::npos || !process_->running();
        });
        auto at = log.find(kReady);
        if (at == std::string::npos) fail(binary + " did not start:\n" + log);
        port_ = static_cast<std::uint16_t>(std::atoi(log.c_str() + at + kReady.size()));
    }
    ~SlowDiskStore() {
        process_->signal(SIGTERM);
        process_->wait();
        process_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::uint16_t port() const { return port_; }

  private:
    fs::path dir_;
    std::unique_ptr<zorv::testing::ChildProcess> process_;
    std::uint16_t port_ = 0;
};

struct RoundFigures {
    std::size_t reads = 0;
    double median_ms = 0;
    double slowest_ms = 0;
    double writes_per_second = 0;
};

RoundFigures measure(const std::string& binary) {
    SlowDiskStore store(binary);
    std::vector<std::string> sids;
    {
        RawStoreClient setup(store.port(), "pembry");
        for (int i = 0; i < kReadPersons; ++i)
            sids.push_back(setup.call("person.set", person(fmt::format("reader {}", i))));
    }

    std::atomic<bool> writing{true};
    std::atomic<long> written{0};
    std::vector<std::string> failures(kWriters + kReaders);
    std::vector<std::thread> threads;
    auto started = std::chrono::steady_clock::now();
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            try {
                RawStoreClient client(store.port(), "coldane");
                for (int i = 0; writing; ++i) {
                    client.call("person.set", person(fmt::format("writer {}-{}", w, i)));
                    ++written;
                }
            } catch (const std::exception& error) {
                failures[w] = error.what();
            }
        });
    }

    std::this_thread::sleep_for(kWarmUp);
    std::mutex times_mutex;
    std::vector<double> times;
    std::vector<std::thread> readers;
    auto reads_end = std::chrono::steady_clock::now() + kReadTime;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            try {
                for (int i = 0; std::chrono::steady_clock::now() < reads_end; ++i) {
                    std::string params =
                        nlohmann::json{{"sid", sids[(r + i) % sids.size()]}}.dump();
                    double ms = millis_of([&] {
                        RawStoreClient client(store.port(), "pembry");
                        client.call("person.get", params);
                    });
                    std::lock_guard lock(times_mutex);
                    times.push_back(ms);
                }
            } catch (const std::exception& error) {
                failures[kWriters + r] = error.what();
            }
        });
    }
    for (auto& reader : readers) reader.join();
    writing = false;
    for (auto& thread : threads) thread.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto& failure : failures)
        if (!failure.empty()) fail(failure);
    if (times.empty()) fail("no read was answered");

    RoundFigures figures;
    figures.reads = times.size();
    figures.median_ms = median(times);
    figures.slowest_ms = *std::max_element(times.begin(), times.end());
    figures.writes_per_second = static_cast<double>(written.load()) / seconds;
    return figures;
}

struct LoneWriteFigures {
    std::size_t writes = 0;
    double median_ms = 0;
    double p90_ms = 0;
};

// One kept-alive connection writing alone, on the disk as it is.
LoneWriteFigures measure_lone_writes(const std::string& binary) {
    SlowDiskStore store(binary, Disk::AsItIs);
    RawStoreClient client(store.port(), "coldane");
    client.call("person.set", person("warm-up"));
    std::vector<double> times;
    auto end = std::chrono::steady_clock::now() + kLoneWriteTime;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        std::string params = person(fmt::format("alone {}", i));
        times.push_back(millis_of([&] { client.call("person.set", params); }));
    }
    LoneWriteFigures figures;
    figures.writes = times.size();
    figures.median_ms = median(times);
    std::sort(times.begin(), times.end());
    figures.p90_ms = times[times.size() * 9 / 10];
    return figures;
}

int run(int rounds) {
    struct Build {
        std::string label;
        std::string binary;
        std::vector<double> slowest;
        std::vector<double> medians;
        std::vector<double> lone_medians;
    };
    std::vector<Build> builds = {
        {"this build", zorv::testing::VaduLocalProcess::binary_path(), {}, {}, {}}};
    if (const char* other = std::getenv("ZORV_BENCH_VADU"); other && *other)
        builds.push_back({"other build", other, {}, {}, {}});
    fmt::print(
        "each fsync and fdatasync {} ms slower; {} connections creating persons, {} "
        "threads reading, each read on a fresh connection\n",
        fsync_delay_ms(), kWriters, kReaders);
    for (const auto& build : builds) fmt::print("  {}: {}\n", build.label, build.binary);

    const char* cases = std::getenv("ZORV_BENCH_CASES");
    const bool slow_disk = !cases || std::string_view(cases) != "lone";
    const bool lone_writer = !cases || std::string_view(cases) != "slow";
    for (int round = 0; slow_disk && round < rounds; ++round) {
        for (std::size_t turn = 0; turn < builds.size(); ++turn) {
            Build& build = builds[(turn + round) % builds.size()];
            RoundFigures figures = measure(build.binary);
            build.slowest.push_back(figures.slowest_ms);
            build.medians.push_back(figures.median_ms);
            fmt::print(
                "round {} {:<11} reads {:>5}  median {:>9.1f} ms  slowest {:>9.1f} ms  "
                "writes {:>7.1f}/s\n",
                round + 1, build.label, figures.reads, figures.median_ms, figures.slowest_ms,
                figures.writes_per_second);
            std::fflush(stdout);
        }
    }
    fmt::print("\none connection writing alone for {} s, the disk as it is:\n",
               std::chrono::duration_cast<std::chrono::seconds>(kLoneWriteTime).count());
    for (int round = 0; lone_writer && round < rounds; ++round) {
        for (std::size_t turn = 0; turn < builds.size(); ++turn) {
            Build& build = builds[(turn + round) % builds.size()];
            LoneWriteFigures figures = measure_lone_writes(build.binary);
            build.lone_medians.push_back(figures.median_ms);
            fmt::print(
                "round {} {:<11} writes {:>6}  median {:>7.3f} ms  90th percentile {:>7.3f} ms\n",
                round + 1, build.label, figures.writes, figures.median_ms, figures.p90_ms);
            std::fflush(stdout);
        }
    }

    fmt::print("\nover {} rounds (medians):\n", rounds);
    for (const auto& build : builds) {
        fmt::print("  {:<11}", build.label);
        if (slow_disk) {
            fmt::print(" slowest read {:>9.1f} ms  median read {:>9.1f} ms", median(build.slowest),
                       median(build.medians));
        }
        if (lone_writer) fmt::print("  lone write {:>7.3f} ms", median(build.lone_medians));
        fmt::print("\n");
    }
    if (builds.size() == 2 && slow_disk) {
        fmt::print("  slowest read, other build / this build: {:.1f}\n",
                   median(builds[1].slowest) / median(builds[0].slowest));
    }
    if (builds.size() == 2 && lone_writer) {
        fmt::print("  lone write's median, other build / this build: {:.2f}\n",
                   median(builds[1].lone_medians) / median(builds[0].lone_medians));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "vadu_reads_under_writes_bench", 3, run);
}
