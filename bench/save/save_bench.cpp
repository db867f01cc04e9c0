// save_bench: what saving a person through the application costs beyond the
// record store's own round trip for it. It starts vadu-local and zorv_biz_ui
// (and, when ZORV_BENCH_UI names another build's zorv_biz_ui, that one too,
// on the same store), and in every run, taking turns:
//   - lone saves: 40 creates one after the other, each a POST of the new
//     person form on a new connection to the application's socket (answered
//     303), against 40 "person.set" calls of a plain client on one kept-alive
//     connection to the store;
//   - 16 connections: each posting creates one after the other for two
//     seconds, against 16 plain clients each calling "person.set" in a loop;
// and prints the medians over the runs of the lone save's median (ms), of
// save / raw set, and of saves a second at 16 connections; with another
// build, each of this build's figures over the other's, run by run.
//
//   save_bench [--runs N]     (N: runs, default 5)

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "support/vadu_local_process.hpp"

namespace {

using zorv::bench::fail;
using zorv::bench::median;
using zorv::bench::millis_of;
using zorv::bench::RawStoreClient;
using zorv::bench::spread;
using zorv::bench::UiProcess;

constexpr int kLoneSaves = 40;
constexpr std::size_t kConnections = 16;
constexpr auto kLoadTime = std::chrono::seconds(2);

struct Contender {
    std::string name;
    std::unique_ptr<UiProcess> ui;  // none: the plain client
    std::string context;
};

// The record text of a new person, as the application sends it.
std::string new_person_params(std::size_t n) {
    return nlohmann::json{{"obj", fmt::format("P:\nname = \"Raw {}\"\nsid = \"0000\"\n", n)}}
        .dump();
}

// One save by `contender`; fails unless it was kept.
void save_once(const Contender& contender, RawStoreClient* raw, std::size_t n) {
    if (!contender.ui) {
        raw->call("person.set", new_person_params(n));
        return;
    }
    auto page = contender.ui->post_form("/c/" + contender.context + "/persons/new",
                                        fmt::format("name=Saved+{}&description=bench", n));
    if (page.status != 303)
        fail(fmt::format("{}: a save answered {}", contender.name, page.status));
}

double lone_save_ms(const Contender& contender, std::uint16_t store_port) {
    RawStoreClient raw(store_port, contender.context);
    std::vector<double> times;
    for (int i = 0; i < kLoneSaves; ++i)
        times.push_back(millis_of([&] { save_once(contender, &raw, i); }));
    return median(times);
}

double saves_per_second(const Contender& contender, std::uint16_t store_port) {
    std::atomic<std::size_t> saved{0};
    const auto until = std::chrono::steady_clock::now() + kLoadTime;
    const double ms = zorv::bench::millis_at_once(kConnections, [&](std::size_t) {
        RawStoreClient raw(store_port, contender.context);
        for (std::size_t n = 0; std::chrono::steady_clock::now() < until; ++n) {
            save_once(contender, &raw, n);
            ++saved;
        }
    });
    return saved.load() / (ms / 1000.0);
}

int run(int runs) {
    zorv::testing::VaduLocalProcess store;
    std::vector<Contender> contenders;
    contenders.push_back(
        {"this build", std::make_unique<UiProcess>(ZORV_UI_BINARY, store.base_url()), "larkmoor"});
    if (const char* other = std::getenv("ZORV_BENCH_UI"); other && *other)
        contenders.push_back(
            {"other build", std::make_unique<UiProcess>(other, store.base_url()), "pembry"});
    contenders.push_back({"raw set", nullptr, "coldane"});
    const std::size_t raw = contenders.size() - 1;

    // [contender][run]
    std::vector<std::vector<double>> lone(contenders.size()), load(contenders.size());
    for (int r = 0; r < runs; ++r) {
        // Who goes first turns with every run.
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(r)) % contenders.size();
            lone[i].push_back(lone_save_ms(contenders[i], store.port()));
            load[i].push_back(saves_per_second(contenders[i], store.port()));
        }
    }

    fmt::print(
        "save_bench: {} runs; lone saves ({} one after the other), then {} connections "
        "for {} s\n",
        runs, kLoneSaves, kConnections, kLoadTime.count());
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        std::vector<double> over_raw;
        for (int r = 0; r < runs; ++r) over_raw.push_back(lone[i][r] / lone[raw][r]);
        fmt::print(
            "  {:<12} lone save {:.3f} ms ({}), / raw set {:.2f} ({}); {} connections "
            "{:.0f} saves/s ({})\n",
            contenders[i].name, median(lone[i]), spread(lone[i]), median(over_raw),
            spread(over_raw), kConnections, median(load[i]), spread(load[i]));
    }
    if (contenders.size() == 3) {
        std::vector<double> lone_ratio, load_ratio;
        for (int r = 0; r < runs; ++r) {
            lone_ratio.push_back(lone[0][r] / lone[1][r]);
            load_ratio.push_back(load[0][r] / load[1][r]);
        }
        fmt::print(
            "  this / other: lone save time {:.2f} ({}), saves/s at {} connections {:.2f} "
            "({})\n",
            median(lone_ratio), spread(lone_ratio), kConnections, median(load_ratio),
            spread(load_ratio));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "save_bench", 5, run);
}
