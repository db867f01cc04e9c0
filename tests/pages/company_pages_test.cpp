// The company pages as the router serves them, against the real vadu-local
// record store (and a store whose every call fails), with the store calls
// each page makes.

#include "pages/crm/company_pages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "page_checks.hpp"
#include "record_page_test.hpp"
#include "server/stdout_log.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"

namespace zorv::company_pages_test {
namespace {

using testing::alert_text;
using testing::between;
using testing::contains;
using testing::form_action;
using testing::header_of;
using testing::is_html_page;
using testing::Methods;

// Request path for the larkmoor context. Tests pass a base path such as /crm as a separate
// argument to get or post; it is not part of this path but comes back in links, form actions and
// redirects.
const std::string kCompanies = "/c/larkmoor/companies";

// Fixes the message, so the tests here also check that the 404 names the right kind of record.
void expect_not_found(const Response& r) {
    testing::expect_not_found(r, "Company not found");
}

// The base class supplies store(), stored() and stored_all() to set up and read back records, and
// calls_of(), which runs a request, returns the names of the store calls in order and leaves the
// response in last_. The next calls_of() replaces last_, so check it before then.
class CompanyPages : public testing::RecordPageTest<CompanyView> {};

// The name, description and website hold characters that HTML must escape, so page tests using
// this record check the escaping too.
const CompanyView kFund{.name = "Fund <One>",
                        .description = "Early & late",
                        .country = "CH",
                        .website = "https://fund.example/a?b=1&c=2",
                        .founded = 1999,
                        .types = {CompanyType::Fund, CompanyType::Tech},
                        .stage = "seed",
                        .sector = "fintech",
                        .active = true};
// Only the name is set, to see what a page shows for absent values.
const CompanyView kBare{.name = "Bare"};

TEST_F(CompanyPages, ListShowsEveryCompanyInStoreOrderWithItsCells) {
    const std::string fund = store(kFund);
    const std::string bare = store(kBare);
    // The page costs one company.list plus one company.get per company, so two stored companies
    // make three calls.
    EXPECT_EQ(calls_of([&] { return app_.get(kCompanies); }),
              (Methods{"company.list", "company.get", "company.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Companies - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<div class=\"d-flex justify-content-between align-items-center mb-4\">\n"
                         "<h1>Companies</h1>\n<a href=\"/c/larkmoor/companies/new\" class=\"btn "
                         "btn-primary\"><i class=\"bi bi-plus-lg\"></i> New Company</a>"));
    EXPECT_TRUE(contains(r.body,
                         "<thead>\n<tr><th>ID</th><th>Name</th><th>Types</th><th>Country</th>"
                         "<th>Status</th></tr>"));
    // Each type badge is followed by a space, including the last one. The list gives type badges
    // the class bg-secondary, where the detail page uses bg-primary.
    const std::string fund_row =
        "<tr><td><a href=\"/c/larkmoor/companies/" + fund + "\">" + fund +
        "</a></td><td>Fund &lt;One&gt;</td><td><span class=\"badge bg-secondary\">fund</span> "
        "<span class=\"badge bg-secondary\">tech</span> </td><td>CH</td><td><span class=\"badge "
        "bg-success\">Active</span></td></tr>";
    const std::string bare_row = "<tr><td><a href=\"/c/larkmoor/companies/" + bare + "\">" + bare +
                                 "</a></td><td>Bare</td><td></td><td></td><td><span "
                                 "class=\"badge bg-secondary\">Inactive</span></td></tr>";
    const auto companies = stored_all();
    ASSERT_EQ(companies.size(), 2u);
    // The order of the two sids is not known in advance, so the test takes it from stored_all()
    // and arranges the expected rows to match.
    const std::string rows =
        companies[0].sid == fund ? fund_row + "\n" + bare_row : bare_row + "\n" + fund_row;
    EXPECT_TRUE(contains(r.body, "<tbody>\n" + rows + "\n</tbody>")) << r.body;
}

TEST_F(CompanyPages, AFailedListLoadAnswers503AndLogsOneErrorLine) {
    std::vector<std::string> lines;
    // The callback keeps a reference to lines, so the log has to be shut down before lines goes
    // out of scope. The check between setup and shutdown is an EXPECT, which carries on after a
    // failure, so the shutdown is still reached.
    setup_stdout_log(*LogFilter::parse("info"), false,
                     [&](std::string_view line) { lines.emplace_back(line); });
    store(kBare);
    app_.get(kCompanies);
    EXPECT_TRUE(lines.empty());  // a successful load writes nothing

    app_.break_store();
    const auto r = app_.get(kCompanies);
    shutdown_stdout_log();
    testing::expect_store_unavailable(r);
    // Keeps just the lines with the page's own prefix, so other lines logged during the request do
    // not count against the limit of one. The ASSERT on the size protects page_lines[0].
    std::vector<std::string> page_lines;
    for (const std::string& line : lines)
        if (contains(line, "companies_list:")) page_lines.push_back(line);
    ASSERT_EQ(page_lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(contains(page_lines[0],
                         "ERROR zorv_biz_ui::web::crm::companies: "
                         "companies_list: failed to load companies: StoreUnavailable { "))
        << page_lines[0];
}

TEST_F(CompanyPages, DetailShowsTheCompanyInItsCard) {
    const std::string sid = store(kFund);
    // One read is enough for this page. The base path /crm must come back in the breadcrumb and in
    // the edit link.
    EXPECT_EQ(calls_of([&] { return app_.get(kCompanies + "/" + sid, "/crm"); }),
              Methods{"company.get"});
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Fund &lt;One&gt; - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<ol class=\"breadcrumb\">\n<li class=\"breadcrumb-item\"><a "
                         "href=\"/crm/c/larkmoor/companies\">Companies</a></li>\n"
                         "<li class=\"breadcrumb-item active\" aria-current=\"page\">" +
                             sid + "</li>"));
    EXPECT_TRUE(contains(r.body, "<h2 class=\"mb-0\">Fund &lt;One&gt;</h2>"));
    // Compares everything inside the list, so an added, missing or moved row fails. founded is set
    // in kFund but has no row here. The ampersand in the website is escaped both in the href and
    // in the visible text.
    EXPECT_EQ(between(r.body, "<dl class=\"row\">\n", "</dl>"),
              "<dt class=\"col-sm-3\">ID</dt>\n<dd class=\"col-sm-9\"><code>" + sid +
                  "</code></dd>\n"
                  "<dt class=\"col-sm-3\">Description</dt>\n<dd class=\"col-sm-9\">Early &amp; "
                  "late</dd>\n"
                  "<dt class=\"col-sm-3\">Types</dt>\n<dd class=\"col-sm-9\"><span class=\"badge "
                  "bg-primary\">fund</span> <span class=\"badge bg-primary\">tech</span> </dd>\n"
                  "<dt class=\"col-sm-3\">Country</dt>\n<dd class=\"col-sm-9\">CH</dd>\n"
                  "<dt class=\"col-sm-3\">Website</dt>\n<dd class=\"col-sm-9\"><a "
                  "href=\"https://fund.example/a?b=1&amp;c=2\" target=\"_blank\" "
                  "rel=\"noopener noreferrer\">https://fund.example/a?b=1&amp;c=2</a></dd>\n"
                  "<dt class=\"col-sm-3\">Stage</dt>\n<dd class=\"col-sm-9\">seed</dd>\n"
                  "<dt class=\"col-sm-3\">Sector</dt>\n<dd class=\"col-sm-9\">fintech</dd>\n");
    EXPECT_TRUE(contains(r.body, "href=\"/crm/c/larkmoor/companies/" + sid + "/edit\""));
    EXPECT_FALSE(contains(r.body, "class=\"subgrid"));
    EXPECT_TRUE(contains(r.body, "data-entity-type=\"companies\""));
    EXPECT_TRUE(contains(r.body, "No comments yet."));

    // Absent values are shown in two ways: stage and sector get a dash, while country, types and
    // website leave the cell empty.
    const std::string bare = store(kBare);
    const auto b = app_.get(kCompanies + "/" + bare);
    for (const char* field :
         {"Stage</dt>\n<dd class=\"col-sm-9\">-</dd>", "Sector</dt>\n<dd class=\"col-sm-9\">-</dd>",
          "Country</dt>\n<dd class=\"col-sm-9\"></dd>", "Types</dt>\n<dd class=\"col-sm-9\"></dd>",
          "Website</dt>\n<dd class=\"col-sm-9\"></dd>"})
        EXPECT_TRUE(contains(b.body, field)) << field;
}

TEST_F(CompanyPages, AWebsiteIsALinkOnlyWhenItIsAnHttpOrHttpsUrl) {
    struct Case {
        std::string website;
        std::string shown;
    };
    const Case cases[] = {
        {"http://a.example",
         "<a href=\"http://a.example\" target=\"_blank\" "
         "rel=\"noopener noreferrer\">http://a.example</a>"},
        {"HTTPS://A.example/\"x\"",
         "<a href=\"HTTPS://A.example/&quot;x&quot;\" target=\"_blank\" "
         "rel=\"noopener noreferrer\">HTTPS://A.example/&quot;x&quot;</a>"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"JavaScript:alert('<x>')", "JavaScript:alert(&#x27;&lt;x&gt;&#x27;)"},
        {"www.example.org", "www.example.org"},
        {"ftp://files.example", "ftp://files.example"},
        {"https://", "https://"},
        {"http://a b", "http://a b"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(website_value(c.website).str(), c.shown) << c.website;
}

TEST_F(CompanyPages, DetailAndEditFormOfACompanyThatCannotBeReadAnswer404) {
    // Both ids reach the store as one company.get and give the same 404. Update differs: it
    // refuses no-sid before any store call.
    for (const std::string id : {"zzzz", "no-sid"}) {
        EXPECT_EQ(calls_of([&] { return app_.get(kCompanies + "/" + id); }),
                  Methods{"company.get"});
        expect_not_found(last_);
        expect_not_found(app_.get(kCompanies + "/" + id + "/edit"));
    }
}

TEST_F(CompanyPages, NewFormNeedsNoStoreCall) {
    // With the store broken, a form that depended on stored data would show it, and the empty call
    // list proves that no read was even tried.
    app_.break_store();
    EXPECT_TRUE(calls_of([&] { return app_.get(kCompanies + "/new"); }).empty());
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/companies/new");
    EXPECT_TRUE(contains(last_.body, "<h1>New Company</h1>"));
}

TEST_F(CompanyPages, CreateSavesTheCompanyAsItsRulesSayAndRedirectsToTheList) {
    EXPECT_EQ(calls_of([&] {
                  // Decoded, the name is a blank, Acme and a no-break space, and both ends are
                  // trimmed. Only an empty stage counts as absent: the sector of one blank is
                  // kept, and so are the blanks around the description. The country is upper-cased
                  // and +1999 is read as 1999. active is posted with an empty value and still
                  // counts as set, because the key is there.
                  return app_.post(
                      kCompanies + "/new",
                      "name=+Acme%C2%A0&description=+d+&country=ch&website=acme.example"
                      "&founded=%2B1999&stage=&sector=+&types_list=fund%2C+tech%2C%2C"
                      "Fund%2Cbank%2Cfund&company_type=fund&tags=+a+%2C+%2Cb&active=",
                      "/crm");
              }),
              Methods{"company.set"});
    // A create goes back to the list, while an update goes to the page of the company itself.
    ASSERT_EQ(last_.status, 303) << last_.body;
    EXPECT_EQ(header_of(last_, "location"), "/crm/c/larkmoor/companies");
    const auto companies = stored_all();
    ASSERT_EQ(companies.size(), 1u);
    const CompanyView& c = companies[0];
    EXPECT_EQ(c.name, "Acme");
    EXPECT_EQ(c.description, " d ");
    EXPECT_EQ(c.country, "CH");
    EXPECT_EQ(c.website, "acme.example");
    EXPECT_EQ(c.founded, 1999);
    EXPECT_EQ(c.stage, std::nullopt);
    EXPECT_EQ(c.sector, " ");
    // types_list decodes to "fund, tech,,Fund,bank,fund". Items are trimmed and must match in
    // lower case, so the empty item, Fund and bank are dropped without an error, while the second
    // fund stays as a duplicate. The separate company_type=fund adds no entry.
    EXPECT_EQ(c.types,
              (std::vector<CompanyType>{CompanyType::Fund, CompanyType::Tech, CompanyType::Fund}));
    // The posted tags decode to " a , ,b": they are split at commas and trimmed, and the blank
    // item in the middle is dropped.
    EXPECT_EQ(c.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(c.active);

    // Without the optional keys: no year, no types, inactive, empty texts.
    app_.post(kCompanies + "/new", "name=Bare&founded=70000");
    for (const CompanyView& company : stored_all()) {
        if (company.name != "Bare") continue;
        // 70000 lies above 65535, the largest unsigned 16-bit value. The company is saved without
        // a year instead of being refused.
        EXPECT_EQ(company.founded, std::nullopt);
        EXPECT_FALSE(company.active);
        EXPECT_EQ(company.country, "");
        EXPECT_TRUE(company.types.empty());
    }
}

TEST_F(CompanyPages, CreateWithABlankNameShowsThePostedValuesAndCallsNothing) {
    // The name decodes to a blank and a tab, which count as no name. The check comes before the
    // save, so the store is not called, and the other posted fields go back into the form.
    EXPECT_TRUE(
        calls_of([&] { return app_.post(kCompanies + "/new", "name=+%09&sector=kept"); }).empty());
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(alert_text(last_.body), "Company name is required");
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/companies/new");
    EXPECT_TRUE(contains(last_.body, "value=\"kept\""));
}

TEST_F(CompanyPages, CreateWhoseSaveFailsShowsTheFormWithTheBuiltValues) {
    app_.break_store();
    // The failing call is still recorded, which shows that the save was tried once and not
    // repeated.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kCompanies + "/new", "name=Acme&country=de&founded=0042");
              }),
              Methods{"company.set"});
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(alert_text(last_.body),
              "Failed to save company: " + std::string(store_unavailable_text(false)));
    // The form shows the converted values, not the raw input: de comes back as DE and 0042 as 42.
    EXPECT_TRUE(contains(last_.body, "value=\"DE\""));
    EXPECT_TRUE(contains(last_.body, "value=\"42\""));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/companies/new");
}

TEST_F(CompanyPages, EditFormShowsTheStoredCompanyAndPostsToUpdate) {
    const std::string sid = store(kFund);
    // The edit form needs a single read. The name lands in a value attribute here, so it must be
    // escaped there too.
    EXPECT_EQ(calls_of([&] { return app_.get(kCompanies + "/" + sid + "/edit", "/crm"); }),
              Methods{"company.get"});
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(form_action(last_.body), "/crm/c/larkmoor/companies/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Fund &lt;One&gt;\""));
}

TEST_F(CompanyPages, UpdateReplacesTheCompanyWithoutReadingItAndRedirectsToItsPage) {
    const std::string sid = store(kFund);
    // The update writes without a company.get first, so the form has to carry every field that
    // should survive. The contact update works differently: it reads the stored record to keep
    // some ids.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kCompanies + "/" + sid + "/edit",
                                   "name=+Renamed+&country=fr&types_list=holding", "/crm");
              }),
              Methods{"company.set"});
    ASSERT_EQ(last_.status, 303) << last_.body;
    EXPECT_EQ(header_of(last_, "location"), "/crm/c/larkmoor/companies/" + sid);
    // The posted values go through the same trimming and upper-casing as on create.
    const CompanyView c = stored(sid);
    EXPECT_EQ(c.name, "Renamed");
    EXPECT_EQ(c.country, "FR");
    EXPECT_EQ(c.types, std::vector<CompanyType>{CompanyType::Holding});
    // What the form did not post is replaced too.
    EXPECT_EQ(c.website, "");
    EXPECT_EQ(c.founded, std::nullopt);
    EXPECT_EQ(c.stage, std::nullopt);
    EXPECT_FALSE(c.active);
}

TEST_F(CompanyPages, UpdateWithABlankNameShowsThePostedValuesOrTheNewForm) {
    const std::string sid = store(kFund);
    // A refused update makes one read to learn whether the company exists: if so the edit form
    // comes back, otherwise the new form, as for zzzz below. The values shown are the posted ones,
    // upper-cased to POSTED, not the stored CH.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kCompanies + "/" + sid + "/edit", "name=+&country=posted");
              }),
              Methods{"company.get"});
    EXPECT_EQ(alert_text(last_.body), "Company name is required");
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/companies/" + sid + "/edit");
    EXPECT_FALSE(contains(last_.body, "value=\"CH\""));
    EXPECT_TRUE(contains(last_.body, "value=\"POSTED\""));
    // The refused update must leave the stored record as it was.
    EXPECT_EQ(stored(sid).name, "Fund <One>");

    // The name is checked before a missing company matters, so an unknown id with an empty name
    // gets the form and its message, not a 404.
    EXPECT_EQ(calls_of([&] { return app_.post(kCompanies + "/zzzz/edit", "name="); }),
              Methods{"company.get"});
    EXPECT_EQ(alert_text(last_.body), "Company name is required");
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/companies/new");
}

TEST_F(CompanyPages, UpdateWhoseSaveFailsShowsTheEditFormWithThePostedValues) {
    const std::string sid = store(kFund);
    app_.break_store();
    // Only the save is tried. The page is then built from the posted values and the id in the path
    // without reading the store, so the edit form comes back even though the store cannot answer.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kCompanies + "/" + sid + "/edit", "name=New&country=it");
              }),
              Methods{"company.set"});
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(alert_text(last_.body),
              "Failed to update company: " + std::string(store_unavailable_text(false)));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/companies/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"IT\""));
}

TEST_F(CompanyPages, UpdateOfAnIdThatCannotNameAStoredRecordAnswers404BeforeAnyCall) {
    // 0000 is the text of a default sid. The early refusal matters because an update writes
    // without reading first: nothing else would notice that the id names no stored record before
    // company.set runs.
    for (const std::string id : {"0000", "no-sid"}) {
        EXPECT_TRUE(
            calls_of([&] { return app_.post(kCompanies + "/" + id + "/edit", "name=x"); }).empty());
        expect_not_found(last_);
    }
    // Confirms that the refused updates did not create a record.
    EXPECT_TRUE(stored_all().empty());
}

}  // namespace
}  // namespace zorv::company_pages_test
