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
// Then the cost of searching long texts, in the application's own processor
// time: the pembry context gets 10,000 persons, each with a 1,016-character
// description (as long as the form lets any visitor make), and one search
// request (the loading of the records included), with a 4-character and
// with a 256-character query that every description holds, is set against
// the persons list page of the same records, taking turns. Last, coldane
// gets 4,000 such persons and 40 connections search it with the long query
// over and over (a search refused as busy is sent again 50 ms later) while
// the new-company form is asked for every 100 ms (50 times, for a minute at
// most): its slowest answer must stay under a second.
//
//   search_bench [--runs N]     (N: timed runs of each, default 5)

#include <fmt/core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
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

// The words every long description holds after its number.
const std::string& description_words() {
    static const std::string words = [] {
        static const char* const kWords[] = {"Acme",   "holding", "met",    "at",    "the",
                                             "Spring", "fair",    "Berlin", "round", "follow",
                                             "up",     "on",      "terms",  "with",  "partners"};
        std::string text;
        for (std::size_t w = 0; text.size() < 1016; ++w) text += std::string(kWords[w % 15]) + " ";
        return text;
    }();
    return words;
}

// A description of exactly 1,016 characters: the number, then the words.
std::string long_description(std::size_t i) {
    std::string text = fmt::format("#{} ", i) + description_words();
    text.resize(1016);
    return text;
}

// 256 characters that every long description holds in order: every third
// character of the words' first 768 (numbers up to 9999 leave 1,010 of them).
std::string long_query() {
    std::string query;
    for (std::size_t i = 0; query.size() < 256; i += 3) query += description_words()[i];
    return query;
}

// Fills `context` with `count` persons with long descriptions and names of
// one letter, eight saves at a time; answers one of their sids. A person's
// search text (sid, name, description and no address) has 1,024 characters,
// so a 256-character query just fits the matcher's budget for one text.
std::string fill_long(zorv::Store& store, const char* context, std::size_t count) {
    std::atomic<std::size_t> next{0};
    std::string one_sid;
    std::mutex mutex;
    zorv::bench::millis_at_once(8, [&](std::size_t) {
        for (std::size_t i; (i = next++) < count;) {
            zorv::PersonView person{.name = std::string(1, char('a' + i % 26)),
                                    .description = long_description(i)};
            auto sid = zorv::save_person(store, person, context);
            if (!sid) fail("person.set failed");
            std::lock_guard lock(mutex);
            one_sid = *sid;
        }
    });
    return one_sid;
}

// Percent-escapes every byte but letters and digits.
std::string query_escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c))
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// One search against the persons list of the same 10,000 long records, in
// the application's processor time.
void long_text_cpu(const zorv::bench::UiProcess& ui, zorv::Store& store, int runs) {
    constexpr const char* kLongContext = "pembry";
    constexpr std::size_t kPersons = 10000;
    fmt::print("\nfilling {} persons with 1,016-character descriptions...\n", kPersons);
    const std::string listed_sid = fill_long(store, kLongContext, kPersons);

    const std::vector<std::pair<std::string, std::string>> queries = {
        {"4 characters", "fair"}, {"256 characters", long_query()}};

    auto cpu_of = [&](const std::string& target, const std::string& must_hold) {
        const double before = ui.cpu_ms();
        auto answer = ui.get(target);
        const double used = ui.cpu_ms() - before;
        if (answer.status != 200) fail(fmt::format("{} answered {}", target, answer.status));
        if (answer.body.find(must_hold) == std::string::npos)
            fail(fmt::format("{} does not hold \"{}\"", target, must_hold));
        return used;
    };
    const std::string list = std::string("/c/") + kLongContext + "/persons";
    const std::string all_found = fmt::format("Found {} results", kPersons);

    fmt::print(
        "\napplication processor time (user and system, ms) of one request over {} persons\n"
        "of 1,016 characters; ratio = search / persons list, the median of each run's own\n\n",
        kPersons);
    fmt::print("{:<16} {:>10} {:>10} {:>8}  {}\n", "query", "search", "list", "ratio", "(runs)");
    for (const auto& [label, query] : queries) {
        const std::string search =
            std::string("/c/") + kLongContext + "/search?q=" + query_escaped(query);
        cpu_of(search, all_found);
        cpu_of(list, listed_sid);
        std::vector<double> search_ms, list_ms, ratios;
        for (int r = 0; r < runs; ++r) {
            search_ms.push_back(cpu_of(search, all_found));
            list_ms.push_back(cpu_of(list, listed_sid));
            ratios.push_back(search_ms.back() / std::max(list_ms.back(), 1.0));
        }
        fmt::print("{:<16} {:>10.0f} {:>10.0f} {:>8.2f}  ({})\n", label, median(search_ms),
                   median(list_ms), median(ratios), zorv::bench::spread(ratios));
    }
}

// 40 connections searching at once, and the new-company form meanwhile.
void form_under_searches(const zorv::bench::UiProcess& ui, zorv::Store& store) {
    constexpr const char* kBusyContext = "coldane";
    constexpr std::size_t kPersons = 4000;
    constexpr std::size_t kSearchers = 40;
    constexpr int kFormRequests = 50;
    fmt::print("\nfilling {} persons with 1,016-character descriptions...\n", kPersons);
    fill_long(store, kBusyContext, kPersons);
    const std::string search =
        std::string("/c/") + kBusyContext + "/search?q=" + query_escaped(long_query());
    const std::string form = std::string("/c/") + kBusyContext + "/companies/new";

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> answered{0}, busy{0};
    std::vector<double> form_ms;
    const double cpu_before = ui.cpu_ms();
    std::thread searches([&] {
        zorv::bench::millis_at_once(kSearchers, [&](std::size_t) {
            while (!stop) {
                auto answer = ui.get(search);
                if (answer.status == 200) {
                    ++answered;
                } else if (answer.status == 503) {
                    // As a visitor would, try again a moment later.
                    ++busy;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                } else {
                    fail(fmt::format("a search answered {}", answer.status));
                }
            }
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // At most a minute, should the form take long.
    const auto form_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFormRequests &&
                    std::chrono::steady_clock::now() - form_start < std::chrono::seconds(60);
         ++i) {
        form_ms.push_back(millis_of([&] {
            if (ui.get(form).status != 200) fail("the new-company form did not answer 200");
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop = true;
    searches.join();
    const double cpu_used = ui.cpu_ms() - cpu_before;
    const double slowest = *std::max_element(form_ms.begin(), form_ms.end());
    fmt::print(
        "\n{} connections searching {} persons with the 256-character query: {} searches\n"
        "answered, {} refused as busy (503); the application used {:.0f} ms of processor time\n"
        "the new-company form meanwhile, {} requests: median {:.1f} ms, slowest {:.1f} ms ({})\n",
        kSearchers, kPersons, answered.load(), busy.load(), cpu_used, form_ms.size(),
        median(form_ms), slowest, slowest < 1000.0 ? "under 1 s" : "OVER 1 s");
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

    long_text_cpu(ui, *store, runs);
    form_under_searches(ui, *store);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "search_bench", 5, run);
}
