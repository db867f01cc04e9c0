// The deal pages as the router serves them, against the real vadu-local
// record store, with the store calls each page makes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "page_checks.hpp"
#include "record_page_test.hpp"
#include "store/record_saves.hpp"

namespace zorv::deal_pages_test {
namespace {

using testing::alert_text;
using testing::between;
using testing::contains;
using testing::detail_field;
using testing::expect_store_unavailable;
using testing::form_action;
using testing::header_of;
using testing::is_html_page;
using testing::Methods;

constexpr std::string_view kContext = "larkmoor";
const std::string kDeals = "/c/larkmoor/deals";
// All that a deal post needs besides its name. Amount, currency and the links are left out, so
// they come out as none unless a test appends them. It already holds deal_type and close_date, so
// a test that varies one of these writes its own body instead of repeating the key.
const std::string kValid = "deal_type=exit&close_date=2024-06-30";
// The calls that fill a form's select boxes while the store holds no persons, companies or
// opportunities. With records there, each list is followed by a get for each record it found.
const Methods kSelects{"person.list", "company.list", "opportunity.list"};

void expect_not_found(const Response& r) {
    testing::expect_not_found(r, "Deal not found");
}

// Takes the first list by value, so appending to it leaves shared constants such as kSelects
// unchanged. The order of the arguments matters, since calls are compared as a sequence.
Methods then(Methods first, const Methods& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

using DealPages = testing::RecordPageTest<DealView>;

// The name and description hold characters that HTML must escape, so a page that prints them raw
// fails. The instrument, contract and links are members the deal form does not post, which lets
// the update test see whether they survive. The sid stays unset here because store() returns the
// one the deal gets.
const DealView kExit{.name = "Exit <1>",
                     .description = "Sold & done",
                     .instrument_sid = "00i1",
                     .contract_sid = "00k1",
                     .deal_type = DealType::Exit,
                     .amount = 1234.5,
                     .currency = "usd",
                     .close_date = "2024-05-01",
                     .links = {"persons/00p1", "companies/00c1"}};

TEST_F(DealPages, ListShowsEveryDealInStoreOrderWithItsCells) {
    const std::string exit = store(kExit);
    // Shows the fallbacks of a row: no currency prints as EUR, a close date of "0" as an empty
    // cell, and the type left at its default as investment.
    const std::string bare = store(DealView{.name = "Bare", .amount = 1500, .close_date = "0"});
    // One list call, then one get for each of the two deals. The response stays in last_ for the
    // checks that follow.
    EXPECT_EQ(calls_of([&] { return app_.get(kDeals); }),
              (Methods{"deal.list", "deal.get", "deal.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Deals - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<div class=\"d-flex justify-content-between align-items-center mb-3\">\n"
                         "<h1 class=\"mb-0\">Deals</h1>\n<a href=\"/c/larkmoor/deals/new\" "
                         "class=\"btn btn-primary\"><i class=\"bi bi-plus\"></i> New Deal</a>"));
    EXPECT_TRUE(contains(
        r.body,
        "<tr><th>ID</th><th>Name</th><th>Type</th><th>Amount</th><th>Close Date</th></tr>"));
    // The sid is only known after saving, so the expected row is put together here. The amount is
    // padded to two decimals, 1234.5 becoming 1234.50, and the currency is printed as stored, in
    // lower case.
    const std::string exit_row = "<tr><td><a href=\"/c/larkmoor/deals/" + exit + "\">" + exit +
                                 "</a></td><td>Exit &lt;1&gt;</td><td>exit</td>"
                                 "<td>1234.50 usd</td><td>2024-05-01</td></tr>";
    const std::string bare_row = "<tr><td><a href=\"/c/larkmoor/deals/" + bare + "\">" + bare +
                                 "</a></td><td>Bare</td><td>investment</td>"
                                 "<td>1500.00 EUR</td><td></td></tr>";
    // The helper arranges the two rows, so the test does not take the order of saving for the
    // order of the list. The surrounding tbody tags make sure that no further row slips in.
    EXPECT_TRUE(contains(
        r.body,
        "<tbody>\n" + rows_in_store_order({{exit, exit_row}, {bare, bare_row}}) + "\n</tbody>"))
        << r.body;

    expect_no_list_without_store(kDeals);
}

TEST_F(DealPages, DetailShowsTheCompanyThenThePersonByNameOrBySid) {
    // The helper stores the deal together with a person and a company for it to link to, and hands
    // back their sids with the page.
    const auto [linked, sid, r] = linked_detail(kExit);
    const auto& [person, company] = linked;
    expect_detail_frame(r, "Exit &lt;1&gt;", "<h2>Exit &lt;1&gt;</h2>", "Deals", sid);
    // The whole content of the list is compared, so an extra, absent or moved field fails. The
    // instrument, contract and links of kExit have no place on this page.
    EXPECT_EQ(between(r.body, "<dl class=\"row\">\n", "</dl>"),
              detail_field("ID", "<code>" + sid + "</code>") + detail_field("Type", "exit") +
                  detail_field("Company", "<a href=\"/crm/c/larkmoor/companies/" + company +
                                              "\">&lt;Acme&gt;</a>") +
                  detail_field("Person", "<a href=\"/crm/c/larkmoor/persons/" + person +
                                             "\">Ada &amp; Co</a>") +
                  detail_field("Amount", "1234.50 usd") + detail_field("Close Date", "2024-05-01") +
                  detail_field("Description", "Sold &amp; done"));
    EXPECT_TRUE(contains(r.body, "No comments yet."));

    expect_unread_and_absent_links(DealView{.name = "N"});
    // A deal without an amount reads 0.00 EUR on this page, so none and zero look the same here.
    EXPECT_TRUE(contains(last_.body, "Amount</dt>\n<dd class=\"col-sm-9\">0.00 EUR</dd>"));
}

TEST_F(DealPages, DetailAndEditFormOfADealThatCannotBeReadAnswer404) {
    EXPECT_EQ(calls_of([&] { return app_.get(kDeals + "/zzzz"); }), Methods{"deal.get"});
    expect_not_found(last_);
    // The edit page fills its select lists before it reads the deal, so an unknown sid still costs
    // the three list calls. Posting an update works the other way round and reads the deal first.
    EXPECT_EQ(calls_of([&] { return app_.get(kDeals + "/zzzz/edit"); }),
              then(kSelects, {"deal.get"}));
    expect_not_found(last_);
}

TEST_F(DealPages, FormPagesLoadPersonsCompaniesThenOpportunities) {
    ASSERT_TRUE(save_person(app_.store(), PersonView{.name = "Ada"}, kContext));
    ASSERT_TRUE(save_company(app_.store(), CompanyView{.name = "Acme"}, kContext));
    ASSERT_TRUE(save_opportunity(app_.store(), OpportunityView{.name = "Round"}, kContext));
    const std::string sid = store(kExit);
    // With one record of each kind, each list is followed by a single get.
    const Methods selects{"person.list", "person.get",       "company.list",
                          "company.get", "opportunity.list", "opportunity.get"};
    EXPECT_EQ(calls_of([&] { return app_.get(kDeals + "/new"); }), selects);
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/deals/new");
    for (const char* option : {">Ada</option>", ">Acme</option>", ">Round</option>"})
        EXPECT_TRUE(contains(last_.body, option)) << option;
    // The deal is read last, after all the selects. The last argument is the base path, which the
    // form's action has to carry in front of the requested path.
    EXPECT_EQ(calls_of([&] { return app_.get(kDeals + "/" + sid + "/edit", "/crm"); }),
              then(selects, {"deal.get"}));
    EXPECT_EQ(form_action(last_.body), "/crm/c/larkmoor/deals/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Exit &lt;1&gt;\""));

    // A list the store fails answers 503 at once; the lists after it are not asked for.
    app_.break_store();
    EXPECT_EQ(calls_of([&] { return app_.get(kDeals + "/new"); }), Methods{"person.list"});
    expect_store_unavailable(last_);
}

TEST_F(DealPages, CreateMapsEveryFieldByItsRule) {
    struct Case {
        std::string amount;
        std::optional<double> expected;
    };
    // The texts are urlencoded, so "+1500" arrives with a leading blank and is unreadable, and %2C
    // is a comma, which is accepted neither between thousands nor as a decimal mark. An unreadable
    // amount does not stop the save; the deal is stored without one.
    const Case amounts[] = {
        {"1500", 1500},   {"1500.5", 1500.5}, {"-20", -20},  {"1e3", 1000}, {"1%2C500.00", {}},
        {"1500%2C5", {}}, {"", {}},           {"+1500", {}}, {"nan", {}},   {"INF", {}},
    };
    // Runs on through both loops, so no two deals created in this test share a name.
    int n = 0;
    for (const Case& c : amounts) {
        const DealView d = created("a" + std::to_string(n++), kValid + "&amount=" + c.amount);
        EXPECT_EQ(d.amount, c.expected) << c.amount;
    }
    struct TypeCase {
        std::string word;
        DealType type;
    };
    // A word that does not match exactly, even the empty one, gives Other. It does not fall back
    // to investment, the type of a deal that sets none.
    const TypeCase types[] = {{"exit", DealType::Exit},
                              {"acquisition", DealType::Acquisition},
                              {"Investment", DealType::Other},
                              {"", DealType::Other}};
    for (const TypeCase& c : types) {
        // Writes out the close date instead of using kValid, which already carries a deal_type.
        const DealView d =
            created("t" + std::to_string(n++), "close_date=2024-06-30&deal_type=" + c.word);
        EXPECT_EQ(d.deal_type, c.type) << c.word;
    }

    // The name is given twice: as it should be stored, with its blanks, and as it is posted, with
    // + for each blank.
    const DealView full = created(" Full ",
                                  kValid +
                                      "&description=D&company_sid=00c1&person_sid=&opportunity_sid="
                                      "00o1&currency=usd&owner=+Bo&tags=+a%2C%2Cb+",
                                  "+Full+");
    EXPECT_EQ(full.name, " Full ");
    EXPECT_EQ(full.description, "D");
    EXPECT_EQ(full.company_sid, "00c1");
    EXPECT_EQ(full.person_sid, std::nullopt);
    EXPECT_EQ(full.opportunity_sid, "00o1");
    EXPECT_EQ(full.currency, "usd");
    // Only the tags are trimmed item by item; name and owner keep the blanks they were posted
    // with.
    EXPECT_EQ(full.owner, " Bo");
    EXPECT_EQ(full.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(full.close_date, "2024-06-30");
    // No key of the form fills these three, so a new deal starts without them.
    EXPECT_EQ(full.instrument_sid, std::nullopt);
    EXPECT_EQ(full.contract_sid, std::nullopt);
    EXPECT_TRUE(full.links.empty());

    // An empty text in an optional member is stored as none, not as an empty string, so the pages
    // can show their fallback, such as EUR for the currency.
    const DealView bare = created("bare", kValid + "&currency=&owner=&company_sid=");
    EXPECT_EQ(bare.currency, std::nullopt);
    EXPECT_EQ(bare.owner, std::nullopt);
    EXPECT_EQ(bare.company_sid, std::nullopt);
    EXPECT_EQ(created("blanks", "deal_type=exit&close_date=+2024-07-01+").close_date, "2024-07-01");
}

TEST_F(DealPages, CreateRedirectsToTheListUnderTheBasePath) {
    // A create that succeeds makes one store call: it reads nothing and loads no select lists,
    // since the answer is a redirect and not a form. Status 303 makes the browser fetch the list
    // with a GET, so reloading that page does not post the deal again.
    EXPECT_EQ(calls_of([&] { return app_.post(kDeals + "/new", "name=N&" + kValid, "/crm"); }),
              Methods{"deal.set"});
    ASSERT_EQ(last_.status, 303);
    EXPECT_EQ(header_of(last_, "location"), "/crm/c/larkmoor/deals");
}

// The name is checked first, then the close date's presence, then its form.
TEST_F(DealPages, CreateRefusesInTheOrderOfItsChecksAndSavesNothing) {
    struct Case {
        std::string body;
        std::string message;
    };
    // Where both fields are wrong, the name's message wins. %09 is a tab, so that date counts as
    // blank and gets the presence message, not the one about its form.
    const Case cases[] = {
        {"name=+&close_date=+", "Name is required"},
        {"name=+&close_date=soon", "Name is required"},
        {"name=lost&close_date=%09", "Close date is required"},
        {"name=lost&close_date=soon", "Close Date must be a date (YYYY-MM-DD)"},
        {"name=lost&close_date=30.06.2024", "Close Date must be a date (YYYY-MM-DD)"},
    };
    for (const Case& c : cases) {
        // The expected calls hold no deal.set, so the refusal comes before the store is asked to
        // save. The three lists are loaded only to show the form again.
        EXPECT_EQ(calls_of([&] {
                      return app_.post(kDeals + "/new", c.body + "&deal_type=exit&owner=posted");
                  }),
                  kSelects)
            << c.body;
        EXPECT_EQ(alert_text(last_.body), c.message) << c.body;
        EXPECT_EQ(form_action(last_.body), "/c/larkmoor/deals/new");
        // The owner appears in no message, so finding it in an input shows that the form was
        // refilled from the post.
        EXPECT_TRUE(contains(last_.body, "value=\"posted\""));
    }
    EXPECT_TRUE(stored_all().empty());
}

TEST_F(DealPages, CreateWhoseSaveFailsShowsTheFormWithTheBuiltValues) {
    // Fails this one method and leaves the list calls working, so the form can still be built
    // after the save has failed.
    app_.calls().fail("deal.set");
    EXPECT_EQ(calls_of([&] { return app_.post(kDeals + "/new", "name=Kept&" + kValid); }),
              then({"deal.set"}, kSelects));
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(alert_text(last_.body),
              "Failed to save deal: " + std::string(store_unavailable_text(false)));
    EXPECT_TRUE(contains(last_.body, "value=\"Kept\""));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/deals/new");
}

TEST_F(DealPages, UpdateKeepsTheLinksInstrumentAndContractItsFormDoesNotCarry) {
    const std::string sid = store(kExit);
    // The save reads the stored deal for what it keeps, then writes.
    EXPECT_EQ(calls_of([&] {
                  // Currency and description are left out on purpose: both belong to the form, so
                  // their absence must clear the stored "usd" and "Sold & done". The members the
                  // form cannot carry must stay.
                  return update(sid,
                                "name=Changed&deal_type=partnership&close_date=2024-08-01"
                                "&amount=10&person_sid=00p2",
                                "/crm");
              }),
              (Methods{"deal.get", "deal.set"}));
    ASSERT_EQ(last_.status, 303) << last_.body;
    // An update leads back to the deal's own page, whereas a create leads to the list.
    EXPECT_EQ(header_of(last_, "location"), "/crm/c/larkmoor/deals/" + sid);
    const DealView after = stored(sid);
    EXPECT_EQ(after.name, "Changed");
    EXPECT_EQ(after.deal_type, DealType::Partnership);
    EXPECT_EQ(after.close_date, "2024-08-01");
    EXPECT_EQ(after.amount, 10);
    EXPECT_EQ(after.person_sid, "00p2");
    EXPECT_EQ(after.currency, std::nullopt);  // carried by the form: replaced
    EXPECT_EQ(after.description, "");
    // These are the members that members_not_posted names for kDealForm. The save copies them from
    // the stored deal, which is why it reads before it writes.
    EXPECT_EQ(after.instrument_sid, "00i1");
    EXPECT_EQ(after.contract_sid, "00k1");
    EXPECT_EQ(after.links, kExit.links);
}

TEST_F(DealPages, UpdateWhoseStoredDealCannotBeReadIsRefusedAndWritesNothing) {
    const std::string sid = store(kExit);
    app_.calls().fail("deal.get");
    // Without the stored deal the save cannot know the instrument, contract and links to keep, and
    // writing anyway would erase them. So no deal.set follows the failed read, only the lists for
    // the form.
    EXPECT_EQ(calls_of([&] { return update(sid, "name=Posted&" + kValid); }),
              then({"deal.get"}, kSelects));
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(alert_text(last_.body),
              "Failed to update deal: " + std::string(store_unavailable_text(false)));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/deals/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));
    // Lifted before the deals are read back, so that the simulated failure does not hit the check
    // itself.
    app_.calls().fail_nothing();
    const auto all = stored_all();
    ASSERT_EQ(all.size(), 1u);
    // Builds the expected deal from kExit plus the sid it was given, so a change to any member the
    // comparison covers would show.
    EXPECT_EQ(all[0], [&] {
        DealView d = kExit;
        d.sid = sid;
        return d;
    }());
}

TEST_F(DealPages, UpdateRefusedByItsChecksShowsThePostedValuesOrTheNewForm) {
    const std::string sid = store(kExit);
    struct Case {
        std::string body;
        std::string message;
    };
    // Each body holds the word Posted, as owner in the first and as name in the others, so one
    // check in the loop serves them all.
    const Case cases[] = {
        {"name=+&close_date=&owner=Posted", "Name is required"},
        {"name=Posted&close_date=+", "Close date is required"},
        {"name=Posted&close_date=tomorrow", "Close Date must be a date (YYYY-MM-DD)"},
    };
    for (const Case& c : cases) {
        // The stored deal is read before the select lists.
        EXPECT_EQ(calls_of([&] { return update(sid, c.body + "&deal_type=exit"); }),
                  then({"deal.get"}, kSelects))
            << c.body;
        EXPECT_EQ(alert_text(last_.body), c.message);
        EXPECT_EQ(form_action(last_.body), "/c/larkmoor/deals/" + sid + "/edit");
        // The stored deal was read, but its name must not replace the posted one, not even where
        // the posted name is blank.
        EXPECT_FALSE(contains(last_.body, "value=\"Exit &lt;1&gt;\""));
        EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));
    }
    EXPECT_EQ(stored(sid).name, "Exit <1>");

    // With no stored deal under the sid, a refused update falls back to the form for a new deal,
    // whose action holds no sid. The user gets the message about the name, not a 404.
    const auto r = update("zzzz", "name=&" + kValid);
    EXPECT_EQ(alert_text(r.body), "Name is required");
    EXPECT_EQ(form_action(r.body), "/c/larkmoor/deals/new");
}

TEST_F(DealPages, UpdateWhoseSaveFailsShowsTheEditFormWithThePostedValues) {
    const std::string sid = store(kExit);
    app_.calls().fail("deal.set");
    // Here the read succeeds and the write fails, so both calls appear before the lists.
    EXPECT_EQ(calls_of([&] { return update(sid, "name=Posted&" + kValid); }),
              then({"deal.get", "deal.set"}, kSelects));
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(alert_text(last_.body),
              "Failed to update deal: " + std::string(store_unavailable_text(false)));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/deals/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));
}

TEST_F(DealPages, EveryPageIsWellFormedHtml) {
    const std::string sid = store(kExit);
    // kExit brings < and & into the pages, so a value printed without escaping can break their
    // markup.
    expect_well_formed({kDeals, kDeals + "/" + sid, kDeals + "/new", kDeals + "/" + sid + "/edit"});
}

}  // namespace
}  // namespace zorv::deal_pages_test
