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
// Then 40 connections search coldane's 4,000 persons of 1,016-character
// descriptions with a 256-character query over and over (a search refused
// as busy is sent again 50 ms later) while the new-company form is asked for
// every 100 ms (50 times, for a minute at most): its slowest answer must
// stay under a second.
//
// Then the cost of searching long texts, in the application's own processor
// time: for each kind of records a record store and an application of their
// own, pembry filled with 10,000 persons, and one search request (the
// loading of the records included) set against the persons list page of the
// same records, taking turns: English descriptions of 1,016 characters (as
// long as the form lets any visitor make) with a 4-character and a
// 256-character query that every description holds; 1,016 Cyrillic
// characters with 256 distinct CJK characters, 256 distinct emoji (found
// nowhere) and a 4-character Cyrillic query; 1,000 CJK characters with 256
// of them; 1,016 `a` with `aaaa`.
//
// Last, a machine of two processors: a record store and an application
// started on two of the processors this process may use, the persons list
// page of 10,000 persons five times alone and five times while 40
// connections search them over and over; its median must stay within twice
// its median alone.
//
// ZORV_BENCH_UI names another build's zorv_biz_ui to run instead of this
// build's, to measure an earlier commit with the same cases.
//
//   search_bench [--runs N]     (N: timed runs of each, default 5)

#include <fmt/core.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/utf8.hpp"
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

// The application to run: this build's, or the one ZORV_BENCH_UI names (an
// earlier commit's build, measured with the same cases).
std::string ui_binary() {
    const char* other = std::getenv("ZORV_BENCH_UI");
    return other && *other ? other : ZORV_UI_BINARY;
}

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

// UTF-8 of code points.
std::string utf8_of(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) zorv::append_utf8(out, c);
    return out;
}

// 1,016 characters of Cyrillic words (about 1.9 KB), after the number.
std::string cyrillic_description(std::size_t i) {
    static const std::u32string words = [] {
        static const char32_t* const kWords[] = {
            U"Встреча", U"на",    U"весенней", U"ярмарке",    U"в",         U"Берлине",
            U"раунд",   U"Акме",  U"холдинг",  U"переговоры", U"с",         U"партнёрами",
            U"об",      U"сроки", U"условиях", U"поставки",   U"продолжить"};
        std::u32string text;
        for (std::size_t w = 0; text.size() < 1016; ++w)
            text += std::u32string(kWords[w % 17]) + U" ";
        return text;
    }();
    std::u32string text;
    for (char c : fmt::format("#{} ", i)) text += static_cast<char32_t>(c);
    text += words;
    text.resize(1016);
    return utf8_of(text);
}

// 1,000 CJK ideographs, U+4E00 onwards, after the number.
std::string cjk_description(std::size_t i) {
    std::u32string text;
    for (char32_t k = 0; k < 1000; ++k) text += U'\u4E00' + k;
    return fmt::format("#{} ", i) + utf8_of(text);
}

// 1,016 `a`: every character a candidate for a query of `a`.
std::string a_description(std::size_t) {
    return std::string(1016, 'a');
}

// 256 distinct ideographs that every CJK description holds in order.
std::string cjk_query() {
    std::u32string query;
    for (char32_t k = 0; k < 256; ++k) query += U'\u4E00' + 3 * k;
    return utf8_of(query);
}

// 256 distinct emoji (U+1F300 onwards), four bytes each.
std::string emoji_query() {
    std::u32string query;
    for (char32_t k = 0; k < 256; ++k) query += U'\U0001F300' + k;
    return utf8_of(query);
}

// Fills `context` with `count` persons with names of one letter and the
// descriptions `description(i)`, eight saves at a time; answers one of their
// sids. With the long English descriptions a person's search text (sid,
// name, description and no address) has 1,024 characters, so a
// 256-character query just fits the matcher's budget for one text.
std::string fill_persons(zorv::Store& store, const char* context, std::size_t count,
                         std::string (*description)(std::size_t) = long_description) {
    std::atomic<std::size_t> next{0};
    std::string one_sid;
    std::mutex mutex;
    zorv::bench::millis_at_once(8, [&](std::size_t) {
        for (std::size_t i; (i = next++) < count;) {
            zorv::PersonView person{.name = std::string(1, char('a' + i % 26)),
                                    .description = description(i)};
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

// One search query and the hits it must report.
struct SearchCase {
    std::string label;
    std::string query;
    std::size_t hits;
};

// Records of one kind: `kPersons` persons with these descriptions, searched
// with these queries.
struct LongTextCase {
    const char* records;
    std::string (*description)(std::size_t);
    std::vector<SearchCase> searches;
};

constexpr std::size_t kPersons = 10000;

// Each search against the persons list of the same records, in the
// application's processor time, taking turns. Each kind of records gets a
// record store and an application of its own, its persons in pembry.
void long_text_cpu(int runs) {
    constexpr const char* kLongContext = "pembry";
    const std::vector<LongTextCase> cases = {
        {"1,016-character descriptions",
         long_description,
         {{"4 characters", "fair", kPersons}, {"256 characters", long_query(), kPersons}}},
        {"1,016 Cyrillic characters",
         cyrillic_description,
         {{"256 CJK", cjk_query(), 0},
          {"256 emoji", emoji_query(), 0},
          {"4 Cyrillic", "ярма", kPersons}}},
        {"1,000 CJK characters", cjk_description, {{"256 CJK", cjk_query(), kPersons}}},
        {"1,016 `a`", a_description, {{"aaaa", "aaaa", kPersons}}},
    };

    fmt::print(
        "\napplication processor time (user and system, ms) of one search request against the\n"
        "persons list page of the same {} persons; ratio = search / list, the median of each\n"
        "run's own\n\n",
        kPersons);
    fmt::print("{:<30} {:<16} {:>8} {:>8} {:>8}  {}\n", "descriptions", "query", "search", "list",
               "ratio", "(runs)");
    for (const LongTextCase& c : cases) {
        zorv::testing::VaduLocalProcess vadu;
        zorv::bench::UiProcess ui(ui_binary(), vadu.base_url());
        auto store = zorv::Store::with_base_url("", vadu.base_url());
        const std::string listed_sid = fill_persons(*store, kLongContext, kPersons, c.description);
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
        for (const SearchCase& q : c.searches) {
            const std::string search =
                std::string("/c/") + kLongContext + "/search?q=" + query_escaped(q.query);
            const std::string found = fmt::format("Found {} results", q.hits);
            cpu_of(search, found);
            cpu_of(list, listed_sid);
            std::vector<double> search_ms, list_ms, ratios;
            for (int r = 0; r < runs; ++r) {
                search_ms.push_back(cpu_of(search, found));
                list_ms.push_back(cpu_of(list, listed_sid));
                ratios.push_back(search_ms.back() / std::max(list_ms.back(), 1.0));
            }
            fmt::print("{:<30} {:<16} {:>8.0f} {:>8.0f} {:>8.2f}  ({})\n", c.records, q.label,
                       median(search_ms), median(list_ms), median(ratios),
                       zorv::bench::spread(ratios));
        }
    }
}

// Connections that send one search over and over until stopped; a search
// refused as busy (503) is sent again 50 ms later, as a visitor would.
class Searchers {
  public:
    Searchers(const zorv::bench::UiProcess& ui, std::string target, std::size_t connections)
        : thread_([this, &ui, target = std::move(target), connections] {
              zorv::bench::millis_at_once(connections, [&](std::size_t) {
                  while (!stop_) {
                      auto answer = ui.get(target);
                      if (answer.status == 200) {
                          ++answered_;
                      } else if (answer.status == 503) {
                          ++busy_;
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                      } else {
                          fail(fmt::format("a search answered {}", answer.status));
                      }
                  }
              });
          }) {}
    ~Searchers() { stop(); }
    Searchers(const Searchers&) = delete;
    Searchers& operator=(const Searchers&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t answered() const { return answered_; }
    std::size_t busy() const { return busy_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> answered_{0}, busy_{0};
    std::thread thread_;
};

constexpr std::size_t kSearchers = 40;

// 40 connections searching at once, and the new-company form meanwhile.
void form_under_searches(const zorv::bench::UiProcess& ui, zorv::Store& store) {
    constexpr const char* kBusyContext = "coldane";
    constexpr std::size_t kBusyPersons = 4000;
    constexpr int kFormRequests = 50;
    fmt::print("\nfilling {} persons with 1,016-character descriptions...\n", kBusyPersons);
    fill_persons(store, kBusyContext, kBusyPersons);
    const std::string search =
        std::string("/c/") + kBusyContext + "/search?q=" + query_escaped(long_query());
    const std::string form = std::string("/c/") + kBusyContext + "/companies/new";

    std::vector<double> form_ms;
    const double cpu_before = ui.cpu_ms();
    Searchers searchers(ui, search, kSearchers);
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
    searchers.stop();
    const double cpu_used = ui.cpu_ms() - cpu_before;
    const double slowest = *std::max_element(form_ms.begin(), form_ms.end());
    fmt::print(
        "\n{} connections searching {} persons with the 256-character query: {} searches\n"
        "answered, {} refused as busy (503); the application used {:.0f} ms of processor time\n"
        "the new-company form meanwhile, {} requests: median {:.1f} ms, slowest {:.1f} ms ({})\n",
        kSearchers, kBusyPersons, searchers.answered(), searchers.busy(), cpu_used, form_ms.size(),
        median(form_ms), slowest, slowest < 1000.0 ? "under 1 s" : "OVER 1 s");
}

// The calling thread's processors for as long as the object lives; the
// processes it starts meanwhile keep them, as under `taskset`.
class PinnedThread {
  public:
    explicit PinnedThread(const cpu_set_t& processors) {
        if (sched_getaffinity(0, sizeof(saved_), &saved_) != 0 ||
            sched_setaffinity(0, sizeof(processors), &processors) != 0)
            fail("the benchmark's processors cannot be set");
    }
    ~PinnedThread() { sched_setaffinity(0, sizeof(saved_), &saved_); }
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

  private:
    cpu_set_t saved_;
};

// The first two processors this process may use, or none.
std::optional<cpu_set_t> two_processors() {
    cpu_set_t allowed, two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return std::nullopt;
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    if (taken < 2) return std::nullopt;
    return two;
}

// A machine of two processors: the application and a record store of its
// own started on two of them, the benchmark's connections on the others.
// The persons list page of 10,000 persons, five times alone and five times
// while 40 connections search the same persons with the long query.
void list_under_searches_on_two_processors(int) {
    constexpr const char* kPinnedContext = "pembry";
    constexpr int kPages = 5;
    const auto two = two_processors();
    if (!two) {
        fmt::print("\nfewer than two processors: the two-processor case is left out\n");
        return;
    }
    std::string cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &*two)) cpus += (cpus.empty() ? "" : ",") + std::to_string(cpu);
    std::unique_ptr<zorv::testing::VaduLocalProcess> vadu;
    std::unique_ptr<zorv::bench::UiProcess> ui;
    {
        PinnedThread pinned(*two);
        vadu = std::make_unique<zorv::testing::VaduLocalProcess>();
        ui = std::make_unique<zorv::bench::UiProcess>(ui_binary(), vadu->base_url());
    }
    auto store = zorv::Store::with_base_url("", vadu->base_url());
    fmt::print("\nfilling {} persons with 1,016-character descriptions (processors {})...\n",
               kPersons, cpus);
    const std::string listed_sid = fill_persons(*store, kPinnedContext, kPersons);
    const std::string list = std::string("/c/") + kPinnedContext + "/persons";
    auto pages = [&] {
        std::vector<double> ms;
        for (int i = 0; i < kPages; ++i)
            ms.push_back(millis_of([&] {
                auto answer = ui->get(list);
                if (answer.status != 200 || answer.body.find(listed_sid) == std::string::npos)
                    fail("the persons list did not answer 200 with every person");
            }));
        return ms;
    };
    pages();  // warm
    const std::vector<double> alone = pages();
    Searchers searchers(
        *ui, std::string("/c/") + kPinnedContext + "/search?q=" + query_escaped(long_query()),
        kSearchers);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<double> loaded = pages();
    searchers.stop();
    const double ratio = median(loaded) / median(alone);
    fmt::print(
        "\napplication and record store on processors {}: the persons list page of {} persons\n"
        "alone {:.0f} ms (median of {}; {}), while {} connections search them with the\n"
        "256-character query {:.0f} ms ({}); ratio {:.2f} ({}); {} searches answered, {} "
        "refused as busy (503)\n",
        cpus, kPersons, median(alone), kPages, zorv::bench::spread(alone), kSearchers,
        median(loaded), zorv::bench::spread(loaded), ratio,
        ratio <= 2.0 ? "at most twice" : "OVER twice", searchers.answered(), searchers.busy());
}

int run(int runs) {
    zorv::testing::VaduLocalProcess vadu;
    zorv::bench::UiProcess ui(ui_binary(), vadu.base_url());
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

    form_under_searches(ui, *store);
    long_text_cpu(runs);
    list_under_searches_on_two_processors(runs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return zorv::bench::run_main(argc, argv, "search_bench", 5, run);
}
