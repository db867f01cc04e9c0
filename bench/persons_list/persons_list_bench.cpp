// persons_list_bench: how much the persons list page costs beyond its own
// record-store round trips. It starts vadu-local and zorv_biz_ui, fills the
// larkmoor context with 100 and then 1000 persons, and for each size times
//   - the page: GET /c/larkmoor/persons over the application's Unix socket;
//   - its round trips alone: one business.person.list and one
//     business.person.get a person, one after the other, through the same
//     record-store client the application uses;
//   - the list loader: the same round trips plus decoding the records;
// taking turns, and prints the medians and the ratio page / round trips (the
// median of each run's own ratio, so a machine whose speed drifts during the
// run still gives a fair figure; its spread shows how noisy the run was).
//
//   persons_list_bench [--runs N]     (N: timed runs of each, default 9)

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "model/enums.hpp"
#include "store/list_loaders.hpp"
#include "store/page_records.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/vadu_local_process.hpp"

namespace {

using zorv::bench::fail;
using zorv::bench::median;
using zorv::bench::millis_of;
using zorv::bench::Page;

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

    auto store = zorv::Store::with_base_url("", vadu.base_url());
    auto client = store->business_client(kContext);

    // The page's record-store calls, as the list loader makes them, without decoding.
    auto round_trips = [&](std::size_t expected) {
        auto list = client->call("person.list", nlohmann::json::object());
        if (!list) fail("person.list failed");
        auto sids = zorv::split_sid_lines(*list);
        if (sids.size() != expected) fail(fmt::format("person.list named {} sids", sids.size()));
        for (const auto& sid : sids) {
            if (!client->call("person.get", nlohmann::json{{"sid", sid}}))
                fail("person.get failed for " + sid);
        }
    };
    auto page = [&](std::size_t expected) {
        Page answer = ui.get(std::string("/c/") + kContext + "/persons");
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
    auto loader = [&](std::size_t expected) {
        auto persons = zorv::load_all_persons(*store, kContext);
        if (!persons || persons->size() != expected) fail("load_all_persons failed");
    };

    fmt::print("persons list page against its own record-store round trips\n");
    fmt::print("(median of {} timed runs each, after one warm-up; times in ms)\n\n", runs);
    fmt::print("{:>8}  {:>8}  {:>17}  {:>6}  {:>11}  {:>11}\n", "persons", "page",
               "store round trips", "ratio", "ratio range", "list loader");

    std::size_t stored = 0;
    for (std::size_t size : {std::size_t{100}, std::size_t{1000}}) {
        for (; stored < size; ++stored) {
            if (!zorv::save_person(*store, sample_person(stored), kContext))
                fail("person.set failed");
        }
        page(size);
        round_trips(size);
        loader(size);
        std::vector<double> page_ms, trips_ms, loader_ms;
        for (int r = 0; r < runs; ++r) {
            page_ms.push_back(millis_of([&] { page(size); }));
            trips_ms.push_back(millis_of([&] { round_trips(size); }));
            loader_ms.push_back(millis_of([&] { loader(size); }));
        }
        std::vector<double> ratios;
        for (int r = 0; r < runs; ++r) ratios.push_back(page_ms[r] / trips_ms[r]);
        fmt::print("{:>8}  {:>8.2f}  {:>17.2f}  {:>6.2f}  {:>11}  {:>11.2f}\n", size,
                   median(page_ms), median(trips_ms), median(ratios), zorv::bench::spread(ratios),
                   median(loader_ms));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "persons_list_bench", 9, run);
}
