// The instrument pages as the router serves them, against the real
// vadu-local record store (and a store whose every call fails), with the
// store calls each page makes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "page_checks.hpp"
#include "record_page_test.hpp"

namespace zorv::instrument_pages_test {
namespace {

using namespace testing;

// Companies are saved under this context, so it has to equal the context segment in kInstruments;
// otherwise the pages would look for them elsewhere.
constexpr std::string_view kContext = "larkmoor";
const std::string kInstruments = "/c/larkmoor/instruments";
// A body that passes the checks, ending without an ampersand so that a test can append one more
// field, as with &start_date=soon.
const std::string kValid = "name=Seed&company_sid=c1&instrument_type=safe&status=active";

// The qualified call is needed: this function hides the shared helper of the same name from plain
// lookup.
void expect_not_found(const Response& r) {
    testing::expect_not_found(r, "Instrument not found");
}

using InstrumentPages = testing::RecordPageTest<InstrumentView>;

// The description holds markup characters so that the detail page has to escape them. There is no
// company and no sid here; tests copy the record and set what they need.
const InstrumentView kSafe{.name = "Seed SAFE",
                           .description = "Round <one> & more",
                           .instrument_type = InstrumentType::Safe,
                           .amount = 1500.0,
                           .currency = "eur",
                           .status = InstrumentStatus::Active};

// The list costs one instrument.list and then one instrument.get per record, so two records give
// three calls. The absence of company.get shows that the company column is filled without reading
// any company.
TEST_F(InstrumentPages, ListShowsTypeCompanySidAmountAndStatusInStoreOrder) {
    // The sid contains angle brackets because it ends up in both a link address and its text, and
    // both places must escape it.
    InstrumentView a = kSafe;
    a.company_sid = "c<1>";
    const std::string first = store(a);
    const std::string second =
        store(InstrumentView{.name = "bare",
                             .instrument_type = InstrumentType::CapitalIncrease,
                             .status = InstrumentStatus::WrittenOff});
    // The extra parentheses around Methods keep the preprocessor from splitting the braced list at
    // its commas. A list with one entry does not need them.
    EXPECT_EQ(calls_of([&] { return app_.get(kInstruments); }),
              (Methods{"instrument.list", "instrument.get", "instrument.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Instruments - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<div class=\"d-flex justify-content-between align-items-center mb-4\">\n"
                         "<h1>Instruments</h1>\n<a href=\"/c/larkmoor/instruments/new\" "
                         "class=\"btn btn-primary\"><i class=\"bi bi-plus-lg\"></i> New "
                         "Instrument</a>"));
    EXPECT_TRUE(contains(r.body,
                         "<tr><th>ID</th><th>Type</th><th>Company</th><th>Amount</th>"
                         "<th>Status</th></tr>"));
    // The company is its sid, never its name, and no link without one; no
    // amount is 0.00; an empty currency leaves the blank after the amount.
    const std::string first_row =
        "<tr><td><a href=\"/c/larkmoor/instruments/" + first + "\">" + first +
        "</a></td><td>safe</td><td><a href=\"/c/larkmoor/companies/c&lt;1&gt;\">c&lt;1&gt;</a>"
        "</td><td>1500.00 eur</td><td>active</td></tr>";
    const std::string second_row = "<tr><td><a href=\"/c/larkmoor/instruments/" + second + "\">" +
                                   second +
                                   "</a></td><td>capital_increase</td><td></td>"
                                   "<td>0.00 </td><td>written_off</td></tr>";
    // The store hands out the sids, so the test cannot know beforehand which record is listed
    // first. The helper gets each row with its sid and puts the rows in the store's order.
    const std::string rows = rows_in_store_order({{first, first_row}, {second, second_row}});
    EXPECT_TRUE(contains(r.body, "<tbody>\n" + rows + "\n</tbody>")) << r.body;

    // Breaking the store comes last, because nothing can be saved or read afterwards.
    app_.break_store();
    expect_store_unavailable(app_.get(kInstruments));
}

// Here the company is read, one company.get after the instrument, so that its name can stand in
// the link. The name has angle brackets to show that it is escaped.
TEST_F(InstrumentPages, DetailShowsTheCardWithTheCompanyByName) {
    const auto company = save_company(app_.store(), CompanyView{.name = "<Acme>"}, kContext);
    ASSERT_TRUE(company);
    InstrumentView linked = kSafe;
    linked.company_sid = *company;
    const std::string sid = store(linked);
    // The second argument is the path prefix under which the page is served. The request path
    // leaves it out, yet the links in the page must begin with it, as in
    // /crm/c/larkmoor/instruments.
    EXPECT_EQ(calls_of([&] { return app_.get(kInstruments + "/" + sid, "/crm"); }),
              (Methods{"instrument.get", "company.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    // The page is titled by the bare sid; the name is shown nowhere.
    EXPECT_TRUE(contains(r.body, "<title>" + sid + " - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body, "<h2>" + sid + " - safe</h2>"));
    EXPECT_FALSE(contains(r.body, "Seed SAFE"));
    EXPECT_TRUE(contains(r.body,
                         "<li class=\"breadcrumb-item\"><a "
                         "href=\"/crm/c/larkmoor/instruments\">Instruments</a></li>\n"
                         "<li class=\"breadcrumb-item active\" aria-current=\"page\">" +
                             sid + "</li>"));
    // The whole list is compared for equality, so an added, missing or reordered row fails the
    // test, which a search for single cells would not notice.
    EXPECT_EQ(between(r.body, "<dl class=\"row\">\n", "</dl>"),
              "<dt class=\"col-sm-3\">ID</dt>\n<dd class=\"col-sm-9\"><code>" + sid +
                  "</code></dd>\n"
                  "<dt class=\"col-sm-3\">Type</dt>\n<dd class=\"col-sm-9\">safe</dd>\n"
                  "<dt class=\"col-sm-3\">Company</dt>\n<dd class=\"col-sm-9\"><a "
                  "href=\"/crm/c/larkmoor/companies/" +
                  *company +
                  "\">&lt;Acme&gt;</a></dd>\n"
                  "<dt class=\"col-sm-3\">Amount</dt>\n<dd class=\"col-sm-9\">1500.00 eur</dd>\n"
                  "<dt class=\"col-sm-3\">Status</dt>\n<dd class=\"col-sm-9\">active</dd>\n"
                  "<dt class=\"col-sm-3\">Description</dt>\n<dd class=\"col-sm-9\">Round "
                  "&lt;one&gt; &amp; more</dd>\n");
    EXPECT_TRUE(contains(r.body, "href=\"/crm/c/larkmoor/instruments/" + sid + "/edit\""));
    // No related contract is known: no sub-grid; the comments are the empty ones.
    EXPECT_FALSE(contains(r.body, "class=\"subgrid"));
    EXPECT_TRUE(contains(r.body, "No comments yet."));
}

// Two ways to have no company name. With an empty sid the page skips company.get and leaves the
// cell blank; with a sid that leads to no record it tries the read, then shows the escaped sid as
// plain text without a link.
TEST_F(InstrumentPages, DetailCompanyCellIsEmptyWithoutACompanyAndTheSidWhenUnreadable) {
    const std::string none = store(InstrumentView{.name = "x"});
    EXPECT_EQ(calls_of([&] { return app_.get(kInstruments + "/" + none); }),
              Methods{"instrument.get"});
    EXPECT_TRUE(contains(last_.body, "Company</dt>\n<dd class=\"col-sm-9\"></dd>"));
    EXPECT_TRUE(contains(last_.body, "Amount</dt>\n<dd class=\"col-sm-9\">0.00 </dd>"));
    // The record was stored without a type, so the heading shows that loan is the default.
    EXPECT_TRUE(contains(last_.body, "<h2>" + none + " - loan</h2>"));

    const std::string gone = store(InstrumentView{.name = "y", .company_sid = "zz<9>"});
    EXPECT_EQ(calls_of([&] { return app_.get(kInstruments + "/" + gone); }),
              (Methods{"instrument.get", "company.get"}));
    EXPECT_TRUE(contains(last_.body, "Company</dt>\n<dd class=\"col-sm-9\">zz&lt;9&gt;</dd>"));
}

// A missing instrument and an unreachable store must stay distinguishable: the first answers 404,
// the second the store's own error page.
TEST_F(InstrumentPages, DetailAndEditFormOfAnInstrumentThatCannotBeReadAnswer404) {
    EXPECT_EQ(calls_of([&] { return app_.get(kInstruments + "/zzzz"); }),
              Methods{"instrument.get"});
    expect_not_found(last_);
    // The edit form reads the instrument first and loads no companies for a 404.
    EXPECT_EQ(calls_of([&] { return app_.get(kInstruments + "/zzzz/edit"); }),
              Methods{"instrument.get"});
    expect_not_found(last_);
    // The record is saved while the store still works. The sid is therefore a real one, and the
    // failure below can only come from the outage.
    const std::string sid = store(kSafe);
    app_.break_store();
    expect_store_unavailable(app_.get(kInstruments + "/" + sid));
    expect_store_unavailable(app_.get(kInstruments + "/" + sid + "/edit"));
}

// The company choices cost one company.list plus one company.get per company. The edit form reads
// its instrument before them, the new form has none to read.
TEST_F(InstrumentPages, FormPagesOfferTheCompaniesAndPostToTheirRoutes) {
    const auto company = save_company(app_.store(), CompanyView{.name = "Engines & Co"}, kContext);
    ASSERT_TRUE(company);
    EXPECT_EQ(calls_of([&] { return app_.get(kInstruments + "/new"); }),
              (Methods{"company.list", "company.get"}));
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    // Each form posts back to the address it was served from, so the GET and POST routes share one
    // path.
    EXPECT_EQ(form_action(last_.body), kInstruments + "/new");
    EXPECT_TRUE(contains(last_.body, "<title>Instrument Form - RedaDod</title>"));
    EXPECT_TRUE(contains(last_.body, "Engines &amp; Co</option>"));

    InstrumentView linked = kSafe;
    linked.company_sid = *company;
    const std::string sid = store(linked);
    EXPECT_EQ(calls_of([&] { return app_.get(kInstruments + "/" + sid + "/edit"); }),
              (Methods{"instrument.get", "company.list", "company.get"}));
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(form_action(last_.body), kInstruments + "/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Seed SAFE\""));

    // Without their company list the forms are not drawn.
    app_.break_store();
    expect_store_unavailable(app_.get(kInstruments + "/new"));
}

// One POST runs many field rules at once. Numbers that cannot be read are dropped without a
// message and the save still goes ahead, unlike a bad date, which is refused. The single store
// call shows that the company sid c1 is saved without checking that such a company exists.
TEST_F(InstrumentPages, CreateSavesEveryFieldByItsRuleAndRedirectsToTheList) {
    EXPECT_EQ(calls_of([&] {
                  // Decoded, the less obvious values are: name with a blank on each side, interest
                  // 1,5, shares_pre +7, shares_issued one above the largest 64-bit number, and
                  // tags " a ,,b,".
                  return app_.post(kInstruments + "/new",
                                   "name=+Seed+&company_sid=c1&instrument_type=convertible"
                                   "&status=repaid&description=d&amount=1e3&interest=1%2C5"
                                   "&start_date=2024-01-15&end_date=&valuation_cap=nan"
                                   "&shares_pre=%2B7&shares_post=-1"
                                   "&shares_issued=18446744073709551616&share_price=0.25"
                                   "&repayment=&tags=+a+%2C%2Cb%2C");
              }),
              Methods{"instrument.set"});
    ASSERT_EQ(last_.status, 303) << last_.body;
    // Creating leads back to the list, whereas an update leads to the record's detail page.
    EXPECT_EQ(header_of(last_, "location"), kInstruments);
    const auto all = stored_all();
    // This must stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(all.size(), 1u);
    const InstrumentView& i = all[0];
    // The name is stored as posted, blanks included; blanks matter only to the required check,
    // which refuses a name made of nothing else.
    EXPECT_EQ(i.name, " Seed ");
    EXPECT_EQ(i.company_sid, "c1");
    EXPECT_EQ(i.instrument_type, InstrumentType::Convertible);
    EXPECT_EQ(i.status, InstrumentStatus::Repaid);
    EXPECT_EQ(i.amount, 1000.0);
    EXPECT_EQ(i.currency, "eur");  // no currency key
    // A decimal comma makes the text unreadable as a number, so 1,5 becomes no value, neither 1
    // nor 1.5.
    EXPECT_EQ(i.interest, std::nullopt);
    EXPECT_EQ(i.start_date, "2024-01-15");
    EXPECT_EQ(i.end_date, std::nullopt);
    // nan is text that common number parsers accept, but it must not reach a stored amount.
    EXPECT_EQ(i.valuation_cap, std::nullopt);
    // The plus sign is allowed for share counts. The minus sign in shares_post and the overflow in
    // shares_issued both leave the field empty, with no wrapping to some large or small count.
    EXPECT_EQ(i.shares_pre, 7u);
    EXPECT_EQ(i.shares_post, std::nullopt);
    EXPECT_EQ(i.shares_issued, std::nullopt);
    EXPECT_EQ(i.share_price, 0.25);
    EXPECT_EQ(i.repayment, std::nullopt);
    // The list is split at commas, each tag is trimmed, and empty pieces are left out, so " a
    // ,,b," gives a and b.
    EXPECT_EQ(i.tags, (std::vector<std::string>{"a", "b"}));
}

// A failed check draws the form again with its message. The company.list call is there to refill
// the company choices, and the missing instrument.set proves that nothing was written.
TEST_F(InstrumentPages, ChecksShowTheirMessageAndSaveNothing) {
    struct Case {
        std::string body;
        std::string message;
    };
    // A lone blank or tab counts as missing even though the key was sent. A key that is left out
    // altogether is a different case: the body is then refused with 422 and no form is shown.
    const Case cases[] = {
        {"name=+&company_sid=c1&instrument_type=safe&status=active",
         "Name and Company are required"},
        {"name=a&company_sid=%09&instrument_type=safe&status=active",
         "Name and Company are required"},
        {kValid + "&start_date=soon", "Start Date must be a date (YYYY-MM-DD)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(calls_of([&] { return app_.post(kInstruments + "/new", c.body); }),
                  Methods{"company.list"});
        ASSERT_TRUE(is_html_page(last_));
        EXPECT_EQ(alert_text(last_.body), c.message);
        EXPECT_EQ(form_action(last_.body), kInstruments + "/new");
    }
    EXPECT_TRUE(stored_all().empty());

    // An update that fails its check shows the posted values, not the stored ones.
    const std::string sid = store(kSafe);
    // The instrument is read here although the form shows the posted values. The order is also the
    // reverse of the plain edit page, which reads the instrument before the companies.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kInstruments + "/" + sid + "/edit",
                                   "name=Posted&company_sid=+&instrument_type=loan&status=draft");
              }),
              (Methods{"company.list", "instrument.get"}));
    EXPECT_EQ(alert_text(last_.body), "Name and Company are required");
    EXPECT_EQ(form_action(last_.body), kInstruments + "/" + sid + "/edit");
    EXPECT_FALSE(contains(last_.body, "value=\"Seed SAFE\""));
    EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));
    // The stored record carries its sid and kSafe does not, so the expected copy gets the sid
    // before the two are compared as a whole.
    EXPECT_EQ(stored(sid), [&] {
        InstrumentView expected = kSafe;
        expected.sid = sid;
        return expected;
    }());
}

// An update builds a fresh record from the body and does not merge it into the old one: there is
// no instrument.get before the set. Any field the body leaves out is reset, so a form that omits
// an input erases the stored value.
TEST_F(InstrumentPages, UpdateReplacesEveryFieldAndRedirectsToTheDetailPage) {
    // Fields the body below omits or leaves empty are filled first; otherwise their reset could
    // not be seen. Amount and description already come from kSafe.
    InstrumentView full = kSafe;
    full.company_sid = "c1";
    full.interest = 4.5;
    full.repayment = "bullet";
    full.tags = {"t"};
    const std::string sid = store(full);
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kInstruments + "/" + sid + "/edit",
                                   "name=New&company_sid=c2&instrument_type=SAFE&status=Active"
                                   "&currency=&interest=");
              }),
              Methods{"instrument.set"});
    ASSERT_EQ(last_.status, 303) << last_.body;
    EXPECT_EQ(header_of(last_, "location"), kInstruments + "/" + sid);
    const InstrumentView i = stored(sid);
    EXPECT_EQ(i.name, "New");
    EXPECT_EQ(i.company_sid, "c2");
    // Type and status are matched by their exact lower-case names. SAFE and Active match nothing
    // and fall back to the defaults Loan and Draft without an error.
    EXPECT_EQ(i.instrument_type, InstrumentType::Loan);
    EXPECT_EQ(i.status, InstrumentStatus::Draft);
    // An empty currency that was sent stays empty. The default eur applies when the key is absent,
    // as in the create test.
    EXPECT_EQ(i.currency, "");
    EXPECT_EQ(i.amount, std::nullopt);
    EXPECT_EQ(i.interest, std::nullopt);
    EXPECT_EQ(i.repayment, std::nullopt);
    EXPECT_TRUE(i.description.empty());
    EXPECT_TRUE(i.tags.empty());
}

// When the save fails, the form comes back with the user's input and the reason. The company list
// is asked for after the failed set and fails as well, yet the form is still drawn, whereas
// opening the new form without that list gives the store error page.
TEST_F(InstrumentPages, AFailedSaveShowsTheBuiltValuesWithTheSaveMessage) {
    const std::string sid = store(kSafe);
    app_.break_store();
    // The edit address makes the same two calls as the new one; it does not read the stored
    // instrument.
    for (const std::string& target : {kInstruments + "/new", kInstruments + "/" + sid + "/edit"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(calls_of([&] {
                      return app_.post(target,
                                       "name=Posted&company_sid=c9&instrument_type=Safe"
                                       "&status=active&amount=1%2C5");
                  }),
                  (Methods{"instrument.set", "company.list"}));
        ASSERT_TRUE(is_html_page(last_)) << last_.body;
        EXPECT_EQ(alert_text(last_.body),
                  "Failed to save instrument: " + std::string(store_unavailable_text(false)));
        EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));
        // The body has no currency, so this value shows that the form is filled from the record
        // built out of the body, defaults included, and not from the raw body.
        EXPECT_TRUE(contains(last_.body, "value=\"eur\""));
    }
}

// Content type and required keys are judged before any work is done, so a bad body leaves the
// store untouched.
TEST_F(InstrumentPages, BodiesThatDoNotDecodeAreRefusedBeforeAnyStoreCall) {
    const std::string sid = store(kSafe);
    for (const std::string& target : {kInstruments + "/new", kInstruments + "/" + sid + "/edit"}) {
        SCOPED_TRACE(target);
        // The body itself is valid, which leaves the content type as the sole reason for the 415.
        EXPECT_EQ(calls_of([&] { return app_.post_as("text/plain", target, kValid); }), Methods{});
        EXPECT_EQ(last_.status, 415);
        // Both company_sid and status are absent, but the message names just one of them,
        // company_sid.
        EXPECT_EQ(calls_of([&] { return app_.post(target, "name=a&instrument_type=loan"); }),
                  Methods{});
        EXPECT_EQ(last_.status, 422);
        EXPECT_EQ(last_.body, "Failed to deserialize form body: missing field `company_sid`");
    }
}

}  // namespace
}  // namespace zorv::instrument_pages_test
