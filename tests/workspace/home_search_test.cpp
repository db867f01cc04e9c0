// The context home page, the fuzzy search and the search page, through the
// router against the real vadu-local record store.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "server/store_failure.hpp"
#include "ui/external_checks.hpp"
#include "workspace/fuzzy_search.hpp"
#include "workspace_test_app.hpp"

namespace zorv {
namespace {

using testing::header_of;
using testing::kContext;
using testing::WorkspaceApp;

bool contains(const std::string& text, std::string_view part) {
    // Compares bytes exactly: no case folding, no decoding of HTML escapes, so the expected part
    // must be spelled as the page writes it. An empty part is found in any text.
    return text.find(part) != std::string::npos;
}

// EXPECT rather than ASSERT, so a failed check is recorded and the calling test still goes on to
// its own checks. A wrong status prints the body, which usually says more than the number.
void expect_html_page(const Response& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(header_of(r, "content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(contains(r.body, "<!DOCTYPE html>"));
}

// --- Home page ---------------------------------------------------------------------

struct HomeCounts {
    // Keyed by the href as written, prefix included, so a link under the wrong prefix shows up as
    // a different key. Counts stay text, which also catches a change in how a number is printed.
    std::map<std::string, std::string> tiles;  // list link -> count shown
    // Each stays empty when the page shows no such badge, so a missing badge never passes for one
    // that says 0.
    std::string active, open;                  // the two badges
};

// Reads the numbers back out of the rendered markup. It is tied to the exact class names and
// attribute order of the tiles: if the template changes them, the map comes back empty instead of
// raising an error.
HomeCounts home_counts(const std::string& page) {
    HomeCounts out;
    // The lazy [\s\S]*? crosses line breaks and stops at the first count after the link. A tile
    // without a count would therefore take the next tile's number and swallow that tile. The regex
    // needs a name because sregex_iterator keeps a pointer to it while the loop runs.
    const std::regex tile(
        R"re(<a href="([^"]*)" class="text-decoration-none dashboard-metric">[\s\S]*?<div class="fs-3 fw-bold">(\d+)</div>)re");
    for (std::sregex_iterator it(page.begin(), page.end(), tile), end; it != end; ++it)
        out.tiles[(*it)[1]] = (*it)[2];
    std::smatch m;
    // The surrounding > and < demand that number and word fill the whole text between two tags, so
    // a phrase such as "12 active projects" is not taken for the badge. The first such text on the
    // page wins.
    if (std::regex_search(page, m, std::regex(R"(>(\d+) active<)"))) out.active = m[1];
    if (std::regex_search(page, m, std::regex(R"(>(\d+) open<)"))) out.open = m[1];
    return out;
}

// Builds the map that home_counts() should return. Counts go by position in kWords, so {2, 1}
// gives persons 2 and companies 1. Pass exactly eleven: fewer leave the later links out of the
// map, and the index is not checked against the end of the array.
std::map<std::string, std::string> tiles_under(const std::string& base,
                                               std::initializer_list<int> counts) {
    static const char* const kWords[] = {"persons",  "companies",   "contacts",  "opportunities",
                                         "deals",    "instruments", "contracts", "transactions",
                                         "projects", "milestones",  "tasks"};
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    for (int n : counts) out[base + "/" + kWords[i++]] = std::to_string(n);
    return out;
}

TEST(HomePage, EmptyContextShowsZerosWithLinksUnderThePrefix) {
    WorkspaceApp app;
    const Response r = app.get("/c/larkmoor", "/crm");
    expect_html_page(r);
    const HomeCounts counts = home_counts(r.body);
    // Comparing whole maps also fails on a tile that is missing, one too many, or linked without
    // the "/crm" prefix passed to get().
    EXPECT_EQ(counts.tiles, tiles_under("/crm/c/larkmoor", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(counts.active, "0");
    EXPECT_EQ(counts.open, "0");
    for (std::string_view board :
         {"/crm/c/larkmoor/crm/dashboard", "/crm/c/larkmoor/investments/dashboard",
          "/crm/c/larkmoor/projects/dashboard"})
        EXPECT_TRUE(contains(r.body, "<a href=\"" + std::string(board) +
                                         "\" class=\"btn btn-sm btn-outline-primary\">Dashboard"))
            << board;
    EXPECT_TRUE(contains(r.body, "<title>Dashboard"));
}

TEST(HomePage, CountsEveryListAndAFailedListCountsZero) {
    WorkspaceApp app;
    app.save(PersonView{.name = "Ada"});
    app.save(PersonView{.name = "Bo"});
    app.save(CompanyView{.name = "Acme"});
    app.save(ContactView{});
    app.save(OpportunityView{.name = "Lead"});
    app.save(DealView{.name = "Deal"});
    app.save(InstrumentView{.name = "Loan"});
    app.save(ContractView{.name = "Contract"});
    app.save(TransactionView{.amount = 5});
    using PS = ProjectStatus;
    // One project for each listed status; with the milestones' project below, saved with its
    // default status, the projects tile must read 8 while the active badge reads 2.
    for (PS status : {PS::Planning, PS::Active, PS::InProgress, PS::NotStarted, PS::OnHold,
                      PS::Completed, PS::Cancelled})
        app.save(ProjectView{.name = "P", .status = status});
    const std::string project = app.save(ProjectView{.name = "Home of the milestones"});
    // Milestones and tasks name their project by sid, so the project has to be saved first and its
    // sid kept.
    app.save(MilestoneView{.name = "M", .project_sid = project});
    // Closed and blocked count as open; done and cancelled do not.
    using TS = TaskStatus;
    // Nine tasks, one per listed status: the tile counts all 9, and the open badge 9 - 2 = 7.
    for (TS status : {TS::Backlog, TS::Todo, TS::InProgress, TS::Blocked, TS::Review, TS::Testing,
                      TS::Done, TS::Closed, TS::Cancelled})
        app.save(TaskView{.name = "T", .project_sid = project, .status = status});

    HomeCounts counts = home_counts(app.get("/c/larkmoor").body);
    EXPECT_EQ(counts.tiles, tiles_under("/c/larkmoor", {2, 1, 1, 1, 1, 1, 1, 1, 8, 1, 9}));
    EXPECT_EQ(counts.active, "2");
    EXPECT_EQ(counts.open, "7");

    // A list the store fails is no count of 0: the page answers 503, no tiles.
    app.refuse("projects.task.list");
    // Only the task list is refused here, yet the other tiles must vanish too: one failed list
    // fails the whole page.
    const Response r = app.get("/c/larkmoor");
    EXPECT_EQ(r.status, 503);
    EXPECT_TRUE(home_counts(r.body).tiles.empty());
    app.break_store();
    EXPECT_EQ(app.get("/c/larkmoor").status, 503);
}

// --- Fuzzy search ------------------------------------------------------------------

class Search : public ::testing::Test {
  protected:
    // Runs the search below the router, so the tests see scores, sids and order as the search
    // returns them, before any HTML is rendered.
    std::vector<SearchResult> search(std::string_view query) {
        return search_entities(app_.direct_store(), application_fuzzy_matcher(), kContext, query);
    }
    // gtest builds a new fixture object for each TEST_F, so each test works with its own app.
    WorkspaceApp app_;
};

// Keeps order and repeats, so one comparison checks both which types were found and where they
// stand.
std::vector<std::string> types_of(const std::vector<SearchResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.entity_type);
    return out;
}

TEST_F(Search, EmptyQueryListsEveryRecordInTypeOrderWithScoreZero) {
    // Saved in reverse type order; projects take no part.
    const std::string deal = app_.save(DealView{.name = "Deal"});
    const std::string opportunity = app_.save(OpportunityView{.name = "Opp"});
    app_.save(ContactView{});
    app_.save(TransactionView{});
    app_.save(ContractView{.name = "C"});
    app_.save(InstrumentView{.name = "I"});
    app_.save(CompanyView{.name = "Co"});
    const std::string first = app_.save(PersonView{.name = "First"});
    const std::string second = app_.save(PersonView{.name = "Second"});
    app_.save(ProjectView{.name = "Not searched"});

    // The empty pattern scores 0 against any text, so each searched record is a hit and all of
    // them tie. What remains is the order in which ties are kept: by type, and for the two persons
    // the order of saving.
    const auto results = search("");
    EXPECT_EQ(types_of(results), (std::vector<std::string>{
                                     "persons", "persons", "companies", "instruments", "contracts",
                                     "transactions", "contacts", "opportunities", "deals"}));
    for (const auto& r : results) EXPECT_EQ(r.score, 0) << r.entity_type;
    EXPECT_EQ(results[0].sid, first);
    EXPECT_EQ(results[1].sid, second);
    EXPECT_EQ(results[7].sid, opportunity);
    EXPECT_EQ(results[8].sid, deal);
}

TEST_F(Search, SortsByScoreAndKeepsTypeOrderOnTies) {
    // Saved before the person, so the order expected below cannot come from the order of saving.
    const std::string deal = app_.save(DealView{.name = "Zephyr", .description = "same"});
    const std::string person = app_.save(PersonView{.name = "Zephyr", .description = "same"});
    // Holds z, e, p, h, y, r in order but spread over four words, so it matches with a lower
    // score. "Nobody" has no z and drops out, which leaves three hits.
    const std::string weak = app_.save(PersonView{.name = "Zoe Ephraim Phyllis Rye"});
    app_.save(PersonView{.name = "Nobody"});

    const auto results = search("zephyr");
    // ASSERT stops the test here, since indexing a shorter vector below would be undefined
    // behaviour.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].sid, person);  // the tie: persons before deals
    EXPECT_EQ(results[1].sid, deal);
    EXPECT_EQ(results[0].score, results[1].score);
    EXPECT_EQ(results[2].sid, weak);  // scattered letters come last
    EXPECT_LT(results[2].score, results[1].score);
}

TEST_F(Search, SearchTextsTitlesAndSnippetsOfEachType) {
    const std::string person = app_.save(
        PersonView{.name = "Ada", .emails = {"first@example.org", "countess@analytical.example"}});
    app_.save(CompanyView{.name = "Sectorless", .description = "no sector"});
    const std::string instrument = app_.save(
        InstrumentView{.name = "Hidden Name", .description = "bridge note", .company_sid = "c0mp"});
    const std::string transaction = app_.save(TransactionView{
        .description = "wire", .amount = 1000, .currency = "eur", .reference = "REF-77"});
    const std::string half = app_.save(TransactionView{.description = "half", .amount = 2.5});
    const std::string contact = app_.save(ContactView{.contact_type = ContactType::Call});

    // For queries that should hit one record. The size check does not stop the test, so an empty
    // result yields a default SearchResult instead of calling front() on an empty vector; the
    // caller's comparison then fails as well.
    auto only = [&](std::string_view query) {
        const auto results = search(query);
        EXPECT_EQ(results.size(), 1u) << query;
        return results.empty() ? SearchResult{} : results.front();
    };
    EXPECT_EQ(only("countess@analytical").sid, person);  // found by the second address
    EXPECT_EQ(only("Sectorless").entity_type, "companies");
    const SearchResult loan = only("bridge");
    EXPECT_EQ(loan.sid, instrument);
    EXPECT_EQ(loan.title, "Hidden Name (loan)");
    EXPECT_TRUE(search("Hidden Name").empty());  // the name is shown, not searched
    // The title is made of sid, amount and currency. A whole amount is printed without decimals,
    // 1000 rather than 1000.00, and the currency keeps the case it was saved in.
    EXPECT_EQ(only("REF-77").title, transaction + " - 1000 eur");
    // Saved without a currency, so the title ends in the blank that would have stood before it.
    EXPECT_EQ(only("half").title, half + " - 2.5 ");
    // A contact with neither subject nor summary: found by its sid, empty
    // snippet. A random sid's characters may also occur in order in another
    // record's text, so the contact is picked out of the hits.
    const auto by_sid = search(contact);
    const auto hit = std::find_if(by_sid.begin(), by_sid.end(),
                                  [&](const SearchResult& r) { return r.sid == contact; });
    // Has to be an ASSERT: the next line dereferences the iterator, which is not allowed for
    // end().
    ASSERT_NE(hit, by_sid.end());
    const SearchResult call = *hit;
    EXPECT_EQ(call.title, contact + " - call");
    EXPECT_EQ(call.snippet, "");
}

TEST_F(Search, SnippetsAreTheFirstHundredCodePoints) {
    std::string long_text(250, 'l');
    std::string exact(100, 'e');
    std::string wide;
    for (int i = 0; i < 150; ++i) wide += "é";
    app_.save(PersonView{.name = "Long", .description = long_text});
    app_.save(PersonView{.name = "Exact", .description = exact});
    app_.save(PersonView{.name = "Wide", .description = wide});
    // at() throws when there is no hit, so the test fails cleanly instead of reading past an empty
    // vector. The capital in each query makes the match respect case, which keeps the lower-case
    // filler in the descriptions from standing in for it.
    EXPECT_EQ(search("Long").at(0).snippet, std::string(100, 'l'));
    EXPECT_EQ(search("Exact").at(0).snippet, exact);
    // Each "é" takes two bytes in UTF-8, so 100 code points are 200 bytes. A cut at 100 bytes
    // would leave only 50 characters, and an odd byte limit would split one.
    EXPECT_EQ(search("Wide").at(0).snippet, wide.substr(0, 200));  // 100 two-byte characters
}

TEST_F(Search, ATypeThatFailsToLoadFailsTheSearch) {
    app_.save(PersonView{.name = "Acme Person"});
    app_.save(CompanyView{.name = "Acme Company"});
    app_.refuse("business.person.list");
    // Goes through app_store() rather than the direct store of the other tests, so that the
    // refusal set above applies. The company would still match "acme", but a partial result is not
    // accepted: the whole search must throw.
    EXPECT_THROW(search_entities(app_.app_store(), application_fuzzy_matcher(), kContext, "acme"),
                 StoreFailure);
}

TEST_F(Search, OfTypeKeepsOnlyTheExactTypeWord) {
    // "Acne Me" matches "acme" with a gap between c and M, so it scores below a plain "Acme". It
    // is saved first to show that score, not saving order, decides.
    app_.save(CompanyView{.name = "Acne Me"});
    app_.save(PersonView{.name = "Acme"});
    app_.save(CompanyView{.name = "Acme"});
    auto of_type = [&](std::string_view word) {
        return search_entities_of_type(app_.direct_store(), application_fuzzy_matcher(), kContext,
                                       "acme", word);
    };
    const auto companies = of_type("companies");
    ASSERT_EQ(companies.size(), 2u);
    EXPECT_EQ(companies[0].title, "Acme");  // sorted as in the full search
    EXPECT_EQ(companies[1].title, "Acne Me");
    // Neither a singular form nor another case of the type word is accepted; an unknown word gives
    // no results rather than an error.
    EXPECT_TRUE(of_type("company").empty());
    EXPECT_TRUE(of_type("COMPANIES").empty());
}

TEST_F(Search, OneBudgetForTheWholeSearchScoresARecordTheSameWhereverItComes) {
    // "AB" (case respected, so the lower-case sids take no part) scores 56 at
    // the closing run of "A x B AB" and 51 greedily, at the first "A" and "B".
    app_.save(PersonView{.name = "A x B AB"});
    app_.save(PersonView{.name = "A x B AB"});
    app_.save(DealView{.name = "A x B AB"});
    // Collects the scores in result order for a given matcher, so the same records can be searched
    // under different budgets.
    auto scores = [&](const FuzzyMatcher& matcher) {
        std::vector<std::int64_t> out;
        for (const SearchResult& r : search_entities(app_.direct_store(), matcher, kContext, "AB"))
            out.push_back(r.score);
        return out;
    };
    EXPECT_EQ(scores(application_fuzzy_matcher()), (std::vector<std::int64_t>{56, 56, 56}));
    // A record's text may visit 8 cells (its four "A" and "B", times the
    // query's two): this budget holds the first record's best alignment but
    // not all three.
    EXPECT_EQ(scores(FuzzyMatcher({}, 20)), (std::vector<std::int64_t>{51, 51, 51}));
}

// --- Search page -------------------------------------------------------------------

// The table body's rows, each as its four cells' inner markup.
std::vector<std::vector<std::string>> result_rows(const std::string& page) {
    std::vector<std::vector<std::string>> rows;
    // The page must hold a table body: without one the position is npos and substr() throws
    // std::out_of_range, which fails the test.
    const auto body = page.find("<tbody>");
    const auto end = page.find("</tbody>", body);
    const std::string tbody = page.substr(body, end - body);
    // In this regex syntax a dot does not match a line break, so each cell must stand on a line of
    // its own. A row laid out otherwise is skipped silently, which is why callers check the number
    // of rows.
    const std::regex row(
        R"(<tr>\n<td>(.*)</td>\n<td>(.*)</td>\n<td>(.*)</td>\n<td>(.*)</td>\n</tr>)");
    for (std::sregex_iterator it(tbody.begin(), tbody.end(), row), e; it != e; ++it)
        rows.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
    return rows;
}

TEST(SearchPage, WithoutQNothingIsSearched) {
    WorkspaceApp app;
    app.save(PersonView{.name = "Ada"});
    for (const char* target : {"/c/larkmoor/search", "/c/larkmoor/search?type=persons"}) {
        const Response r = app.get(target);
        expect_html_page(r);
        EXPECT_TRUE(contains(r.body, "<p>Found 0 results for \"\"</p>")) << target;
        EXPECT_TRUE(result_rows(r.body).empty());
    }
    // A type alone does not start a search. The zero also shows that save() is not counted among
    // these calls.
    EXPECT_EQ(app.store_calls(), 0u);
}

TEST(SearchPage, ShowsHitsWithTheirLinksUnderThePrefix) {
    WorkspaceApp app;
    const std::string sid = app.save(
        PersonView{.name = "Ada <b>Lovelace</b>", .description = "Analyst & \"engine\" friend"});
    app.save(CompanyView{.name = "Ada Holdings"});

    Response r = app.get("/c/larkmoor/search?q=lovelace", "/crm");
    expect_html_page(r);
    EXPECT_TRUE(contains(r.body, "<p>Found 1 results for \"lovelace\"</p>"));
    auto rows = result_rows(r.body);
    // Only the person has the letters of "lovelace" in order; the ASSERT guards the indexing of
    // the row below.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "<span class=\"badge bg-secondary\">persons</span>");
    // The markup in the name must arrive escaped inside the link, and the href must carry the
    // prefix given to get().
    EXPECT_EQ(rows[0][1], "<a href=\"/crm/c/larkmoor/persons/" + sid +
                              "\">Ada &lt;b&gt;Lovelace&lt;/b&gt;</a>");
    EXPECT_EQ(rows[0][2], "Analyst &amp; &quot;engine&quot; friend");
    EXPECT_GT(std::stoll(rows[0][3]), 0);
    EXPECT_TRUE(
        contains(r.body, "<form class=\"mb-4\" method=\"get\" action=\"/crm/c/larkmoor/search\">"));

    // Plus signs and escapes are decoded; the query is not trimmed.
    r = app.get("/c/larkmoor/search?q=+ada+%3Cb");
    EXPECT_TRUE(contains(r.body, "<p>Found 1 results for \" ada &lt;b\"</p>"));
    // An empty q (also a bare key) lists everything; a type narrows it to exact type words.
    EXPECT_EQ(result_rows(app.get("/c/larkmoor/search?q=").body).size(), 2u);
    // A key without "=" counts as present and empty, unlike a missing q, which searches nothing.
    EXPECT_EQ(result_rows(app.get("/c/larkmoor/search?q").body).size(), 2u);
    EXPECT_EQ(result_rows(app.get("/c/larkmoor/search?q=ada&type=companies").body).size(), 1u);
    EXPECT_TRUE(result_rows(app.get("/c/larkmoor/search?q=ada&type=company").body).empty());

    // An unreachable record store: 503, not a page of no hits.
    app.break_store();
    r = app.get("/c/larkmoor/search?q=ada");
    EXPECT_EQ(r.status, 503);
    EXPECT_FALSE(contains(r.body, "results for"));
}

TEST(SearchPage, TheQueryIsShownAsText) {
    WorkspaceApp app;
    const Response r = app.get("/c/larkmoor/search?q=%3Cscript%3E%22'%26");
    expect_html_page(r);
    // The quote after the tag ties this check to the query; a plain script element belonging to
    // the page itself would not trip it.
    EXPECT_FALSE(contains(r.body, "<script>\""));
    // The decoded query is <script>"'& and is shown twice, in the input's value attribute and in
    // the result line. Quotes have to be escaped too, or the first one would end the attribute.
    EXPECT_TRUE(contains(r.body, "value=\"&lt;script&gt;&quot;&#x27;&amp;\""));
    EXPECT_TRUE(contains(r.body, "results for \"&lt;script&gt;&quot;&#x27;&amp;\"</p>"));
}

TEST(SearchPage, ARepeatedQueryKeyIsRefused) {
    WorkspaceApp app;
    for (const auto& [target, key] : std::vector<std::pair<std::string, std::string>>{
             {"/c/larkmoor/search?q=a&q=b", "q"},
             {"/c/larkmoor/search?type=a&q=x&type=b", "type"}}) {
        // In the second target the two type keys are separated by q, so a repeat is refused even
        // when it is not adjacent.
        const Response r = app.get(target);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "Failed to deserialize query string: duplicate field `" + key + "`");
    }
    // Other keys may repeat.
    EXPECT_EQ(app.get("/c/larkmoor/search?x=1&x=2&q=").status, 200);
    // With an empty q the search does reach the store, and the counter moves.
    EXPECT_EQ(app.store_calls() > 0, true);
}

TEST(HomeAndSearchPages, AreWellFormed) {
    // The check depends on an external program, so without it the test is reported as skipped, not
    // as passed.
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    WorkspaceApp app;
    // Name and description hold tags, an ampersand and both kinds of quotes, so faulty escaping
    // would show up as broken markup.
    app.save(PersonView{.name = "Ada <b>&</b>", .description = "\"quoted\" 'text'"});
    app.save(TransactionView{.description = "wire", .amount = 12.5, .currency = "eur"});
    for (const char* target : {"/c/larkmoor", "/c/larkmoor/search",
                               "/c/larkmoor/search?q=", "/c/larkmoor/search?q=%3C%22x"}) {
        const Response r = app.get(target, "/crm");
        EXPECT_EQ(r.status, 200) << target;
        std::vector<std::string> problems = test::tidy_problems(r.body);
        // The home page carries its tile styles in its body, where every
        // browser applies them; a search without hits has an empty table body.
        std::erase_if(problems, [](const std::string& line) {
            // Matched by part of the message, so the position tidy puts on the line does not
            // matter. Other messages stay in the list and fail the test.
            return contains(line, "moved <style> tag to <head>") ||
                   contains(line, "trimming empty <tbody>");
        });
        // Compared with an empty list instead of testing empty(), so a failure prints the
        // remaining messages.
        EXPECT_EQ(problems, std::vector<std::string>{}) << target;
    }
}

}  // namespace
}  // namespace zorv
