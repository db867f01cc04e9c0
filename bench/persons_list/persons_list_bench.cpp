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
// the run was), with the application's processor time a listed person.
// It also prints the application's resident memory when idle and its peak
// while 64 persons pages of 1000 persons are asked for at once.
//
//   persons_list_bench [--runs N]   (N: timed runs of each, default 9; a third
//                                     of them, at least 3, for 10,000 persons)

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "model/enums.hpp"
#include "store/page_records.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/vadu_local_process.hpp"

namespace {

using zorv::bench::fail;
using zorv::bench::median;

constexpr const char* kContext = "larkmoor";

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

int run(int runs) {
    zorv::testing::VaduLocalProcess vadu;
    zorv::bench::UiProcess ui(ZORV_UI_BINARY, vadu.base_url());
    double idle_rss = ui.rss_mib();
    auto store = zorv::Store::with_base_url("", vadu.base_url());

    // The page's record-store calls, made by the plain client.
    auto round_trips = [&](zorv::bench::RawStoreClient& client, std::size_t expected) {
        std::size_t listed = client.read_all("person");
        if (listed != expected) fail(fmt::format("person.list named {} sids", listed));
    };
    auto page = [&](std::size_t expected) {
        auto answer = ui.get(std::string("/c/") + kContext + "/persons");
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
    // Fills up to `size` persons, eight saves at a time.
    std::size_t stored = 0;
    auto fill = [&](std::size_t size) {
        std::atomic<std::size_t> next{stored};
        zorv::bench::millis_at_once(8, [&](std::size_t) {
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
    std::vector<std::unique_ptr<zorv::bench::RawStoreClient>> clients;
    for (std::size_t i = 0; i < kMostConnections; ++i)
        clients.push_back(std::make_unique<zorv::bench::RawStoreClient>(vadu.port(), kContext));

    double busy_rss = 0;
    for (std::size_t size : {std::size_t{100}, std::size_t{1000}, std::size_t{10000}}) {
        fill(size);
        int size_runs = size >= 10000 ? std::max(3, runs / 3) : runs;
        for (std::size_t connections : {std::size_t{1}, kMostConnections}) {
            auto page_once = [&] {
                return zorv::bench::millis_at_once(connections, [&](std::size_t) { page(size); });
            };
            auto raw_once = [&] {
                return zorv::bench::millis_at_once(
                    connections, [&](std::size_t i) { round_trips(*clients[i], size); });
            };
            page_once();
            raw_once();
            std::vector<double> page_ms, raw_ms, ratios;
            double cpu_used = 0;
            for (int r = 0; r < size_runs; ++r) {
                double cpu_before = ui.cpu_ms();
                page_ms.push_back(page_once());
                cpu_used += ui.cpu_ms() - cpu_before;
                raw_ms.push_back(raw_once());
                ratios.push_back(page_ms.back() / raw_ms.back());
            }
            double cpu_per_person =
                cpu_used * 1000.0 / static_cast<double>(size_runs * connections * size);
            fmt::print("{:>8}  {:>11}  {:>4}  {:>9.2f}  {:>9.2f}  {:>6.2f}  {:>11}  {:>11.1f}\n",
                       size, connections, size_runs, median(page_ms), median(raw_ms),
                       median(ratios), zorv::bench::spread(ratios), cpu_per_person);
            std::fflush(stdout);
        }
        if (size == 1000) {
            zorv::bench::millis_at_once(64, [&](std::size_t) { page(size); });
            busy_rss = ui.peak_rss_mib();
        }
    }
    fmt::print(
        "\napplication resident memory: idle {:.1f} MiB; peak {:.1f} MiB by the end of\n"
        "64 persons pages of 1000 persons at once\n",
        idle_rss, busy_rss);
    fmt::print("application allocator: {}\n", ui.allocator());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "persons_list_bench", 9, run);
}
