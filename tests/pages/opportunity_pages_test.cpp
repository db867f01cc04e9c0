// The opportunity pages as the router serves them, against the real
// vadu-local record store, with the store calls each page makes.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/clock.hpp"
#include "page_checks.hpp"
#include "record_page_test.hpp"
#include "store/record_dates.hpp"
#include "store/record_saves.hpp"

namespace zorv::opportunity_pages_test {
namespace {

using testing::alert_text;
using testing::between;
using testing::contains;
using testing::detail_field;
using testing::form_action;
using testing::header_of;
using testing::is_html_page;
using testing::Methods;

// Sends requests for the opportunity list, detail, new and edit pages through the router and
// checks the answers together with the order of the store calls behind them. A test stores its
// records first, wraps one request in calls_of, compares the methods that returns, and then reads
// the same request's answer from last_. As last_ changes with the next request, checks on it have
// to come before that. Failures are set for one store method at a time with calls().fail, so a
// broken read and a broken write can be told apart by the calls that still follow.
constexpr std::string_view kContext = "larkmoor";
const std::string kOpportunities = "/c/larkmoor/opportunities";
const std::string kValid = "opportunity_type=fundraise&stage=lead";

// Hides the shared helper of the same name inside this namespace, so the call in the body has to
// stay qualified: unqualified, it would find this one-argument function instead.
void expect_not_found(const Response& r) {
    testing::expect_not_found(r, "Opportunity not found");
}

// Stands 13 * 3600 = 46800 seconds after the value the date converts to, so a test's day is not
// read at its very edge. The date must parse, as its value is taken directly.
ManualClock clock_on(std::string_view date) {
    return ManualClock::at_unix_seconds(date_to_unix_seconds(date).value() + 13 * 3600);
}

using OpportunityPages = testing::RecordPageTest<OpportunityView>;

const OpportunityView kSeries{.name = "Series <A>",
                              .description = "Lead & follow",
                              .opportunity_type = OpportunityType::Other,
                              .stage = OpportunityStage::DueDiligence,
                              .amount = 250000,
                              .currency = "usd",
                              .probability = 75};

TEST_F(OpportunityPages, ListShowsEveryOpportunityInStoreOrderWithItsCells) {
    const std::string series = store(kSeries);
    const std::string bare = store(OpportunityView{.name = "Bare"});
    // One list call gives the sids, then one get per record: two stored records, two gets.
    EXPECT_EQ(calls_of([&] { return app_.get(kOpportunities); }),
              (Methods{"opportunity.list", "opportunity.get", "opportunity.get"}));
    // A reference, not a copy: another request would change what r shows, so its checks stay ahead
    // of any further one.
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Opportunities - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<div class=\"d-flex justify-content-between align-items-center mb-3\">\n"
                         "<h1 class=\"mb-0\">Opportunities</h1>\n<a "
                         "href=\"/c/larkmoor/opportunities/new\" class=\"btn btn-primary\"><i "
                         "class=\"bi bi-plus\"></i> New Opportunity</a>"));
    EXPECT_TRUE(contains(
        r.body, "<tr><th>ID</th><th>Name</th><th>Type</th><th>Stage</th><th>Amount</th></tr>"));
    const std::string series_row =
        "<tr><td><a href=\"/c/larkmoor/opportunities/" + series + "\">" + series +
        "</a></td><td>Series &lt;A&gt;</td><td>other</td><td>due_diligence</td>"
        "<td>250000.00 usd</td></tr>";
    // An amount and a currency that were never set still fill their cell, as 0.00 EUR.
    const std::string bare_row = "<tr><td><a href=\"/c/larkmoor/opportunities/" + bare + "\">" +
                                 bare +
                                 "</a></td><td>Bare</td><td>investment</td><td>lead</td>"
                                 "<td>0.00 EUR</td></tr>";
    // The rows are paired with their sids because the store's order need not be the order of
    // saving. The tbody tags on both sides of the text leave no room for a third row.
    EXPECT_TRUE(contains(
        r.body,
        "<tbody>\n" + rows_in_store_order({{series, series_row}, {bare, bare_row}}) + "\n</tbody>"))
        << r.body;

    expect_no_list_without_store(kOpportunities);
}

TEST_F(OpportunityPages, DetailShowsTheCompanyThenThePersonByNameOrBySid) {
    const auto [linked, sid, r] = linked_detail(kSeries);
    const auto& [person, company] = linked;
    expect_detail_frame(r, "Series &lt;A&gt;", "<h2>Series &lt;A&gt;</h2>", "Opportunities", sid);
    // Compares the whole definition list, so the order of the rows counts and a row for an unset
    // field, such as the expected close date, would fail. The links begin with /crm because this
    // page is served under that base path.
    EXPECT_EQ(between(r.body, "<dl class=\"row\">\n", "</dl>"),
              detail_field("ID", "<code>" + sid + "</code>") + detail_field("Type", "other") +
                  detail_field("Stage", "due_diligence") +
                  detail_field("Company", "<a href=\"/crm/c/larkmoor/companies/" + company +
                                              "\">&lt;Acme&gt;</a>") +
                  detail_field("Person", "<a href=\"/crm/c/larkmoor/persons/" + person +
                                             "\">Ada &amp; Co</a>") +
                  detail_field("Amount", "250000.00 usd") + detail_field("Probability", "75%") +
                  detail_field("Description", "Lead &amp; follow"));
    // No contacts grid (the related query answers none), no comments.
    EXPECT_FALSE(contains(r.body, "subgrid"));
    EXPECT_TRUE(contains(r.body, "No comments yet."));

    // Links that cannot be read show their sid; none show nothing.
    expect_unread_and_absent_links(OpportunityView{.name = "N"});
    // Here last_ is the page of the record that has just a name: unset numbers are shown as zero
    // and keep their rows.
    EXPECT_TRUE(contains(last_.body, "Amount</dt>\n<dd class=\"col-sm-9\">0.00 EUR</dd>"));
    EXPECT_TRUE(contains(last_.body, "Probability</dt>\n<dd class=\"col-sm-9\">0%</dd>"));
}

TEST_F(OpportunityPages, DetailAndEditFormOfAnOpportunityThatCannotBeReadAnswer404) {
    EXPECT_EQ(calls_of([&] { return app_.get(kOpportunities + "/zzzz"); }),
              Methods{"opportunity.get"});
    expect_not_found(last_);
    // The edit form loads its two selects before it looks for the record, so both lists are asked
    // for even though the answer is a 404.
    EXPECT_EQ(calls_of([&] { return app_.get(kOpportunities + "/zzzz/edit"); }),
              (Methods{"person.list", "company.list", "opportunity.get"}));
    expect_not_found(last_);
}

TEST_F(OpportunityPages, FormPagesLoadPersonsThenCompanies) {
    ASSERT_TRUE(save_person(app_.store(), PersonView{.name = "Ada"}, kContext));
    ASSERT_TRUE(save_company(app_.store(), CompanyView{.name = "Acme"}, kContext));
    const std::string sid = store(kSeries);
    EXPECT_EQ(calls_of([&] { return app_.get(kOpportunities + "/new"); }),
              (Methods{"person.list", "person.get", "company.list", "company.get"}));
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/opportunities/new");
    EXPECT_TRUE(contains(last_.body, ">Ada</option>"));
    EXPECT_TRUE(contains(last_.body, ">Acme</option>"));
    // The base path travels in a request header, not in the target, yet the form's action must
    // carry it. The record itself is read last, after both selects.
    EXPECT_EQ(
        calls_of([&] { return app_.get(kOpportunities + "/" + sid + "/edit", "/crm"); }),
        (Methods{"person.list", "person.get", "company.list", "company.get", "opportunity.get"}));
    EXPECT_EQ(form_action(last_.body), "/crm/c/larkmoor/opportunities/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Series &lt;A&gt;\""));
}

// Posts one text as both amount and probability, so each case shows where the two rules part. A
// text that a field cannot read leaves that field unset; it does not refuse the form.
TEST_F(OpportunityPages, CreateReadsAmountAndProbabilityByTheirRules) {
    struct Case {
        std::string text;
        std::optional<double> amount;
        std::optional<std::uint8_t> probability;
    };
    // Amount takes a sign, a fraction and an exponent: -3e2 is -300. Probability takes whole
    // numbers that fit its eight bits, so 150 passes although it is over 100, 255 is the last that
    // fits, and 256 is dropped while the amount keeps it. An encoded %2B75 arrives as +75 and both
    // read it, but a bare + decodes to a space, so +1500 arrives with a leading space and neither
    // does. Words such as nan and inf, and 1e999, which is beyond a double, leave the amount
    // unset.
    const Case cases[] = {
        {"1500", 1500, std::nullopt},
        {"1500.5", 1500.5, std::nullopt},
        {"-3e2", -300, std::nullopt},
        {"75", 75, 75},
        {"%2B75", 75, 75},
        {"150", 150, 150},
        {"255", 255, 255},
        {"256", 256, std::nullopt},
        {"-5", -5, std::nullopt},
        {"7.5", 7.5, std::nullopt},
        {"50%25", {}, std::nullopt},
        {"1%2C500", {}, std::nullopt},
        {"100+EUR", {}, std::nullopt},
        {"+1500", {}, std::nullopt},
        {"", {}, std::nullopt},
        {"nan", {}, std::nullopt},
        {"inf", {}, std::nullopt},
        {"-Infinity", {}, std::nullopt},
        {"1e999", {}, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "o" + std::to_string(n++);
        const OpportunityView o =
            created(name, kValid + "&amount=" + c.text + "&probability=" + c.text);
        EXPECT_EQ(o.amount, c.amount) << c.text;
        EXPECT_EQ(o.probability, c.probability) << c.text;
    }
}

TEST_F(OpportunityPages, CreateMapsTheOtherFieldsAndDatesTheRecordToday) {
    const ManualClock clock = clock_on("2024-03-01");
    app_.use_clock(clock);
    struct Case {
        std::string body;
        OpportunityType type;
        OpportunityStage stage;
    };
    // The words must match exactly: Investment and Won, with capitals, fall back just as empty
    // values do. The fallback type is Other, which is not the Investment that an OpportunityView
    // starts with.
    const Case cases[] = {
        {"opportunity_type=acquisition&stage=negotiation", OpportunityType::Acquisition,
         OpportunityStage::Negotiation},
        {"opportunity_type=Investment&stage=Won", OpportunityType::Other, OpportunityStage::Lead},
        {"opportunity_type=&stage=", OpportunityType::Other, OpportunityStage::Lead},
        {"opportunity_type=other&stage=due_diligence", OpportunityType::Other,
         OpportunityStage::DueDiligence},
    };
    int n = 0;
    for (const Case& c : cases) {
        const OpportunityView o = created("t" + std::to_string(n++), c.body);
        EXPECT_EQ(o.opportunity_type, c.type) << c.body;
        EXPECT_EQ(o.stage, c.stage) << c.body;
    }

    // A create in the stage won is not closed.
    const OpportunityView full =
        created(" Full ",
                "opportunity_type=partnership&stage=won&description=D&company_sid=00c1"
                "&person_sid=&currency=usd&expected_close=2024-06-30&source=Referral&owner="
                "&lost_reason=&tags=a%2C+%2Cb+%2C",
                "+Full+");
    // The spaces around the name survive the save; the check for a blank name does not trim what
    // is stored.
    EXPECT_EQ(full.name, " Full ");
    EXPECT_EQ(full.description, "D");
    EXPECT_EQ(full.company_sid, "00c1");
    EXPECT_EQ(full.person_sid, std::nullopt);
    EXPECT_EQ(full.currency, "usd");
    EXPECT_EQ(full.expected_close, "2024-06-30");
    EXPECT_EQ(full.source, "Referral");
    EXPECT_EQ(full.owner, std::nullopt);
    EXPECT_EQ(full.lost_reason, std::nullopt);
    // The posted tags decode to "a, ,b ,". Split at the commas, the pieces are trimmed and the two
    // empty ones dropped, which leaves a and b.
    EXPECT_EQ(full.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(full.created_date, "2024-03-01");
    EXPECT_EQ(full.closed_date, std::nullopt);

    // A field posted empty and a field not posted at all end the same way, unset.
    const OpportunityView bare = created("bare", kValid + "&currency=&company_sid=");
    EXPECT_EQ(bare.currency, std::nullopt);
    EXPECT_EQ(bare.company_sid, std::nullopt);
    EXPECT_EQ(bare.expected_close, std::nullopt);
    EXPECT_TRUE(bare.tags.empty());
}

TEST_F(OpportunityPages, CreateRedirectsToTheListUnderTheBasePath) {
    // A create that passes its checks makes a single store call: no form is drawn, so no select is
    // loaded.
    EXPECT_EQ(
        calls_of([&] { return app_.post(kOpportunities + "/new", "name=N&" + kValid, "/crm"); }),
        Methods{"opportunity.set"});
    ASSERT_EQ(last_.status, 303);
    EXPECT_EQ(header_of(last_, "location"), "/crm/c/larkmoor/opportunities");
}

TEST_F(OpportunityPages, CreateRefusesABlankNameOrAnUnreadableCloseDateAndSavesNothing) {
    struct Case {
        std::string body;
        std::string message;
    };
    // The first body breaks both rules, a name of space and tab and an unreadable date, and shows
    // that the name is checked first.
    const Case cases[] = {
        {"name=+%09&expected_close=soon", "Name is required"},
        {"name=lost&expected_close=next+week", "Expected Close Date must be a date (YYYY-MM-DD)"},
    };
    for (const Case& c : cases) {
        // The two lists are loaded to draw the form again; opportunity.set must not appear among
        // the calls.
        EXPECT_EQ(calls_of([&] {
                      return app_.post(kOpportunities + "/new",
                                       c.body + "&description=posted&" + kValid);
                  }),
                  (Methods{"person.list", "company.list"}))
            << c.body;
        EXPECT_EQ(alert_text(last_.body), c.message);
        EXPECT_EQ(form_action(last_.body), "/c/larkmoor/opportunities/new");
        EXPECT_TRUE(contains(last_.body, "\nposted</textarea>"));
    }
    EXPECT_TRUE(stored_all().empty());
}

TEST_F(OpportunityPages, CreateWhoseSaveFailsShowsTheFormWithTheBuiltValues) {
    // Fails the write alone, so the lists that the form needs can still be loaded after it.
    app_.calls().fail("opportunity.set");
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kOpportunities + "/new",
                                   "name=Kept&" + kValid + "&amount=1%2C5&probability=60");
              }),
              (Methods{"opportunity.set", "person.list", "company.list"}));
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(alert_text(last_.body),
              "Failed to save opportunity: " + std::string(store_unavailable_text(false)));
    EXPECT_TRUE(contains(last_.body, "value=\"Kept\""));
    EXPECT_TRUE(contains(last_.body, "value=\"60\""));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/opportunities/new");
}

// The creation day stays; the closing day is stamped once by won or lost,
// kept while the stage stays closed and cleared by any other stage.
TEST_F(OpportunityPages, UpdateKeepsTheCreationDayAndStampsTheClosingDayOnce) {
    struct Step {
        std::string day;
        std::string stage;
        std::optional<std::string> closed;
    };
    // Won on 03-05 stamps that day. Won again on 03-09 and lost on 03-10 keep it, since moving
    // between the two closed stages is no new closing. Negotiation on 03-12 clears it, so lost on
    // 03-15 stamps a new day.
    const Step steps[] = {
        {"2024-03-02", "qualified", std::nullopt},   {"2024-03-05", "won", "2024-03-05"},
        {"2024-03-09", "won", "2024-03-05"},         {"2024-03-10", "lost", "2024-03-05"},
        {"2024-03-12", "negotiation", std::nullopt}, {"2024-03-15", "lost", "2024-03-15"},
    };
    ManualClock clock = clock_on("2024-03-01");
    app_.use_clock(clock);
    ASSERT_EQ(app_.post(kOpportunities + "/new", "name=Deal&" + kValid).status, 303);
    const std::string sid = stored_all().at(0).sid;
    for (const Step& step : steps) {
        // The application holds the address of this clock, so setting it moves the application's
        // day without another use_clock.
        clock.set(clock_on(step.day).now());
        // The stored record is read before the write because the creation and closing days are not
        // in the posted body and have to be carried over from it.
        EXPECT_EQ(calls_of([&] {
                      return update(sid, "name=Deal&opportunity_type=fundraise&stage=" + step.stage,
                                    "/crm");
                  }),
                  (Methods{"opportunity.get", "opportunity.set"}))
            << step.day;
        ASSERT_EQ(last_.status, 303) << last_.body;
        EXPECT_EQ(header_of(last_, "location"), "/crm/c/larkmoor/opportunities/" + sid);
        const OpportunityView after = stored(sid);
        EXPECT_EQ(after.created_date, "2024-03-01") << step.day;
        EXPECT_EQ(after.closed_date, step.closed) << step.day;
    }
}

TEST_F(OpportunityPages, UpdateWhoseStoredRecordCannotBeReadIsRefusedAndWritesNothing) {
    const std::string sid = store(kSeries);
    app_.calls().fail("opportunity.get");
    // No opportunity.set follows the failed read: without the stored record, the update has no
    // creation day to keep. The form is drawn from the posted values instead.
    EXPECT_EQ(calls_of([&] { return update(sid, "name=Posted&" + kValid); }),
              (Methods{"opportunity.get", "person.list", "company.list"}));
    ASSERT_TRUE(is_html_page(last_));
    // The message says the store failed; its cause (the store's address) is
    // for the log only.
    EXPECT_EQ(alert_text(last_.body),
              "Failed to update opportunity: " + std::string(store_unavailable_text(false)));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/opportunities/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));

    // The check below reads through the same store, so the failure has to be lifted first.
    app_.calls().fail_nothing();
    const auto all = stored_all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Series <A>");
}

TEST_F(OpportunityPages, UpdateWithABlankNameShowsThePostedValuesOrTheNewForm) {
    const std::string sid = store(kSeries);
    // The record is read here just to choose the form: a sid that the store holds gets the edit
    // form, an unknown one such as zzzz below gets the new form. The values shown are the posted
    // ones.
    EXPECT_EQ(calls_of([&] { return update(sid, "name=+&description=Posted&" + kValid); }),
              (Methods{"person.list", "company.list", "opportunity.get"}));
    EXPECT_EQ(alert_text(last_.body), "Name is required");
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/opportunities/" + sid + "/edit");
    EXPECT_FALSE(contains(last_.body, "value=\"Series &lt;A&gt;\""));
    EXPECT_TRUE(contains(last_.body, "\nPosted</textarea>"));
    EXPECT_EQ(stored(sid).name, "Series <A>");

    const auto r = update("zzzz", "name=&" + kValid);
    EXPECT_EQ(alert_text(r.body), "Name is required");
    EXPECT_EQ(form_action(r.body), "/c/larkmoor/opportunities/new");
}

TEST_F(OpportunityPages, UpdateWhoseSaveFailsShowsTheEditFormWithThePostedValues) {
    const std::string sid = store(kSeries);
    app_.calls().fail("opportunity.set");
    // The record was already read before the write failed, so drawing the edit form takes the two
    // lists and no second get.
    EXPECT_EQ(calls_of([&] { return update(sid, "name=Posted&" + kValid); }),
              (Methods{"opportunity.get", "opportunity.set", "person.list", "company.list"}));
    ASSERT_TRUE(is_html_page(last_));
    EXPECT_EQ(alert_text(last_.body),
              "Failed to update opportunity: " + std::string(store_unavailable_text(false)));
    EXPECT_EQ(form_action(last_.body), "/c/larkmoor/opportunities/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));
}

TEST_F(OpportunityPages, EveryPageIsWellFormedHtml) {
    const std::string sid = store(kSeries);
    expect_well_formed({kOpportunities, kOpportunities + "/" + sid, kOpportunities + "/new",
                        kOpportunities + "/" + sid + "/edit"});
}

}  // namespace
}  // namespace zorv::opportunity_pages_test
