// search_bench: what the search costs beyond its own record-store round trips.
// It starts vadu-local and zorv_biz_ui, fills the larkmoor context with
// 10,000 records, 1,250 of each of the eight searched types, and times,
// taking turns:
//   - the page: GET /c/larkmoor/search?q=... over the application's socket;
//   - its round trips alone: the eight "{type}.list" calls and one
//     "{type}.get" a record, one after the other, through the same kind of
//     record-store client the application uses;
//   - search_entities in this process (round trips, decoding, matching);
//   - the matcher alone: one score a record over search texts like the
//     records' own;
// and prints the medians and the ratios page / round trips and matcher /
// round trips (each the median of the runs' own ratios, with its spread).
//
//   search_bench [--runs N]     (N: timed runs of each, default 5)

#include <fmt/core.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "store/list_loaders.hpp"
#include "store/page_records.hpp"
#include "store/record_saves.hpp"
#include "store/store.hpp"
#include "support/vadu_local_process.hpp"
#include "workspace/fuzzy_matcher.hpp"
#include "workspace/fuzzy_search.hpp"

namespace {

using zorv::bench::fail;
using zorv::bench::median;
using zorv::bench::millis_of;

constexpr const char* kContext = "larkmoor";
constexpr std::size_t kPerType = 1250;
constexpr const char* kQuery = "acme hold";
constexpr std::array<const char*, 8> kTypes = {"person",      "company", "instrument",  "contract",
                                               "transaction", "contact", "opportunity", "deal"};

std::string name_of(std::string_view kind, std::size_t i) {
    static const char* const kWords[] = {"Acme", "Nordwind", "Bluefin", "Kestrel", "Orbit"};
    return fmt::format("{} {} {} {}", kWords[i % 5], kind, i, i % 3 ? "Holding" : "Ventures");
}

std::string description_of(std::size_t i) {
    return fmt::format("Met at the spring fair in {}; follow up on round {}{}",
                       i % 2 ? "Berlin" : "Lyon", i % 7,
                       i % 10 ? "." : " with the Acme holding team.");
}

// Fills the context; answers the search texts the records get (sid, name,
// description, as the search builds them for most types).
std::vector<std::string> fill(zorv::Store& store) {
    std::vector<std::string> texts;
    auto keep = [&](const zorv::Expected<std::string, zorv::AppError>& sid, const std::string& name,
                    const std::string& description) {
        if (!sid) fail("saving a record failed: " + sid.error().text());
        texts.push_back(*sid + " " + name + " " + description);
    };
    for (std::size_t i = 0; i < kPerType; ++i) {
        const std::string d = description_of(i);
        std::string n = name_of("person", i);
        keep(zorv::save_person(store, {.name = n, .description = d}, kContext), n, d);
        n = name_of("company", i);
        keep(zorv::save_company(store, {.name = n, .description = d}, kContext), n, d);
        n = name_of("instrument", i);
        keep(zorv::save_instrument(store, {.name = n, .description = d}, kContext), "", d);
        n = name_of("contract", i);
        keep(zorv::save_contract(store, {.name = n, .description = d}, kContext), n, d);
        keep(zorv::save_transaction(store, {.description = d, .amount = double(i)}, kContext), "",
             d);
        n = name_of("contact", i);
        keep(zorv::save_contact(store, {.subject = n, .summary = d}, kContext), n, d);
        n = name_of("opportunity", i);
        keep(zorv::save_opportunity(store, {.name = n, .description = d}, kContext), n, d);
        n = name_of("deal", i);
        keep(zorv::save_deal(store, {.name = n, .description = d}, kContext), n, d);
    }
    return texts;
}

int run(int runs) {
    zorv::testing::VaduLocalProcess vadu;
    zorv::bench::UiProcess ui(ZORV_UI_BINARY, vadu.base_url());
    auto store = zorv::Store::with_base_url("", vadu.base_url());
    auto client = store->business_client(kContext);

    fmt::print("filling {} records ({} of each of {} types)...\n", kPerType * kTypes.size(),
               kPerType, kTypes.size());
    const std::vector<std::string> texts = fill(*store);
    const std::size_t records = texts.size();

    std::size_t expected_hits = 0;
    const zorv::FuzzyMatcher& matcher = zorv::application_fuzzy_matcher();
    for (const std::string& text : texts)
        if (matcher.score(text, kQuery)) ++expected_hits;

    auto round_trips = [&] {
        std::size_t read = 0;
        for (const char* type : kTypes) {
            auto list = client->call(std::string(type) + ".list", nlohmann::json::object());
            if (!list) fail(std::string(type) + ".list failed");
            for (const auto& sid : zorv::split_sid_lines(*list)) {
                if (!client->call(std::string(type) + ".get", nlohmann::json{{"sid", sid}}))
                    fail(std::string(type) + ".get failed for " + sid);
                ++read;
            }
        }
        if (read != records) fail(fmt::format("the lists named {} records", read));
    };
    auto page = [&] {
        auto answer = ui.get(std::string("/c/") + kContext + "/search?q=acme+hold");
        if (answer.status != 200) fail(fmt::format("the search page answered {}", answer.status));
        if (answer.body.find(fmt::format("Found {} results", expected_hits)) == std::string::npos)
            fail("the search page did not find the expected hits");
    };
    auto in_process = [&] {
        auto results = zorv::search_entities(*store, matcher, kContext, kQuery);
        if (results.empty()) fail("search_entities found nothing");
    };
    auto matcher_alone = [&] {
        std::size_t hits = 0;
        for (const std::string& text : texts)
            if (matcher.score(text, kQuery)) ++hits;
        if (hits != expected_hits) fail("the matcher's hits changed");
    };

    page();
    round_trips();
    in_process();
    matcher_alone();
    std::vector<double> page_ms, trips_ms, search_ms, matcher_ms;
    for (int r = 0; r < runs; ++r) {
        page_ms.push_back(millis_of(page));
        trips_ms.push_back(millis_of(round_trips));
        search_ms.push_back(millis_of(in_process));
        matcher_ms.push_back(millis_of(matcher_alone));
    }
    std::vector<double> page_ratios, matcher_ratios;
    for (int r = 0; r < runs; ++r) {
        page_ratios.push_back(page_ms[r] / trips_ms[r]);
        matcher_ratios.push_back(matcher_ms[r] / trips_ms[r]);
    }

    fmt::print("\nsearch for \"{}\" over {} records ({} hits); median of {} timed runs each\n\n",
               kQuery, records, expected_hits, runs);
    fmt::print("{:<34} {:>10}\n", "", "ms");
    fmt::print("{:<34} {:>10.2f}\n", "search page over the socket", median(page_ms));
    fmt::print("{:<34} {:>10.2f}\n", "its record-store round trips", median(trips_ms));
    fmt::print("{:<34} {:>10.2f}\n", "search_entities in process", median(search_ms));
    fmt::print("{:<34} {:>10.2f}\n", "matcher alone, all records", median(matcher_ms));
    fmt::print("\n{:<34} {:>10.2f}  (runs {})\n", "ratio page / round trips", median(page_ratios),
               zorv::bench::spread(page_ratios));
    fmt::print("{:<34} {:>10.4f}  (runs {})\n", "ratio matcher / round trips",
               median(matcher_ratios), zorv::bench::spread(matcher_ratios));
    fmt::print("{:<34} {:>10.2f} us, a round trip {:.2f} us\n", "matcher per record",
               median(matcher_ms) * 1000.0 / double(records),
               median(trips_ms) * 1000.0 / double(records + kTypes.size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "search_bench", 5, run);
}
