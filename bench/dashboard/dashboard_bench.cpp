// dashboard_bench: what a CRM dashboard pays for its data. It starts
// vadu-local, fills one context with 1000 persons, 300 companies, 1000
// contacts, 300 opportunities and 200 deals, and for 1 and 16 callers at once
// times, taking turns:
//   - the five full lists read through the application's record-store client
//     (load_all_persons, _companies, _contacts, _opportunities, _deals, one
//     after the other, each with its reads overlapping);
//   - their raw round trips: each type's list call and one get a record, one
//     after the other, sent by a plain HTTP client on a kept-alive connection;
// and prints the medians and the ratio lists / raw (the median of each run's
// own ratio, with its range).
//
//   dashboard_bench [--runs N]   (N: timed runs of each, default 9)

#include <fmt/core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "store/list_loaders.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/vadu_local_process.hpp"

namespace {

using zorv::bench::fail;
using zorv::bench::median;

constexpr const char* kContext = "harrowgate";

struct Kind {
    const char* word;
    std::size_t count;
    std::function<bool(zorv::Store&, std::size_t)> save;
};

std::vector<Kind> kinds() {
    return {
        {"person", 1000,
         [](zorv::Store& store, std::size_t i) {
             zorv::PersonView p;
             p.name = fmt::format("Person {}", i);
             p.emails = {fmt::format("person{}@example.org", i)};
             p.tags = {"bench"};
             p.active = true;
             return zorv::save_person(store, p, kContext).has_value();
         }},
        {"company", 300,
         [](zorv::Store& store, std::size_t i) {
             zorv::CompanyView c;
             c.name = fmt::format("Company {} GmbH", i);
             c.country = "DE";
             c.website = fmt::format("https://company{}.example", i);
             c.active = true;
             return zorv::save_company(store, c, kContext).has_value();
         }},
        {"contact", 1000,
         [](zorv::Store& store, std::size_t i) {
             zorv::ContactView c;
             c.subject = fmt::format("Call about round {}", i % 9);
             c.summary = "Discussed the terms; sending the deck next week.";
             return zorv::save_contact(store, c, kContext).has_value();
         }},
        {"opportunity", 300,
         [](zorv::Store& store, std::size_t i) {
             zorv::OpportunityView o;
             o.name = fmt::format("Opportunity {}", i);
             o.amount = 250000.0 + static_cast<double>(i);
             o.currency = "EUR";
             return zorv::save_opportunity(store, o, kContext).has_value();
         }},
        {"deal", 200,
         [](zorv::Store& store, std::size_t i) {
             zorv::DealView d;
             d.name = fmt::format("Deal {}", i);
             d.amount = 100000.0 + static_cast<double>(i);
             d.currency = "EUR";
             return zorv::save_deal(store, d, kContext).has_value();
         }},
    };
}

// The five lists through the application's client; answers the records read.
std::size_t load_lists(zorv::Store& store) {
    std::size_t records = 0;
    auto add = [&](auto loaded) {
        if (!loaded) fail("a list failed to load");
        records += loaded->size();
    };
    add(zorv::load_all_persons(store, kContext));
    add(zorv::load_all_companies(store, kContext));
    add(zorv::load_all_contacts(store, kContext));
    add(zorv::load_all_opportunities(store, kContext));
    add(zorv::load_all_deals(store, kContext));
    return records;
}

int run(int runs) {
    zorv::testing::VaduLocalProcess vadu;
    auto store = zorv::Store::with_base_url("", vadu.base_url());
    std::size_t total = 0;
    for (const Kind& kind : kinds()) {
        std::atomic<std::size_t> next{0};
        zorv::bench::millis_at_once(8, [&](std::size_t) {
            for (std::size_t i; (i = next++) < kind.count;)
                if (!kind.save(*store, i)) fail(fmt::format("{}.set failed", kind.word));
        });
        total += kind.count;
    }

    constexpr std::size_t kMostCallers = 16;
    std::vector<std::unique_ptr<zorv::bench::RawStoreClient>> clients;
    for (std::size_t i = 0; i < kMostCallers; ++i)
        clients.push_back(std::make_unique<zorv::bench::RawStoreClient>(vadu.port(), kContext));

    fmt::print("five full CRM lists ({} records) against their raw record-store round trips\n",
               total);
    fmt::print(
        "(times in ms: medians of {} timed runs, after one warm-up; ratio = lists / raw,\n"
        " the median of each run's own ratio, with its range)\n\n",
        runs);
    fmt::print("{:>7}  {:>9}  {:>9}  {:>6}  {:>11}\n", "callers", "lists", "raw", "ratio",
               "ratio range");
    for (std::size_t callers : {std::size_t{1}, kMostCallers}) {
        auto lists_once = [&] {
            return zorv::bench::millis_at_once(callers, [&](std::size_t) {
                if (load_lists(*store) != total) fail("the lists missed records");
            });
        };
        auto raw_once = [&] {
            return zorv::bench::millis_at_once(callers, [&](std::size_t i) {
                std::size_t read = 0;
                for (const Kind& kind : kinds()) read += clients[i]->read_all(kind.word);
                if (read != total) fail("the raw lists missed records");
            });
        };
        lists_once();
        raw_once();
        std::vector<double> lists_ms, raw_ms, ratios;
        for (int r = 0; r < runs; ++r) {
            lists_ms.push_back(lists_once());
            raw_ms.push_back(raw_once());
            ratios.push_back(lists_ms.back() / raw_ms.back());
        }
        fmt::print("{:>7}  {:>9.2f}  {:>9.2f}  {:>6.2f}  {:>11}\n", callers, median(lists_ms),
                   median(raw_ms), median(ratios), zorv::bench::spread(ratios));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "dashboard_bench", 9, run);
}
