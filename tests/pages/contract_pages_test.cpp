// The contract pages as the router serves them, against the real vadu-local
// record store (and a store whose every call fails), with the store calls
// each page makes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "page_checks.hpp"
#include "record_page_test.hpp"
#include "ui/cells.hpp"

namespace zorv::contract_pages_test {
namespace {

using namespace testing;

constexpr std::string_view kContext = "larkmoor";
const std::string kContracts = "/c/larkmoor/contracts";

void expect_not_found(const Response& r) {
    testing::expect_not_found(r, "Contract not found");
}

using ContractPages = testing::RecordPageTest<ContractView>;

const ContractView kLoan{.name = "Loan agreement",
                         .description = "Bridge <loan> & fees",
                         .amount = 1234.5,
                         .currency = "eur",
                         .purpose = "bridge",
                         .status = ContractStatus::Signed};

TEST(OutsideLinks, OnlyWebAndMailAddressesBecomeLinks) {
    for (const char* url : {"http://a", "HTTPS://a.example/x?y=1", "mailto:x@y.org"})
        EXPECT_TRUE(is_outside_link(url)) << url;
    for (const char* url :
         {"https://", "mailto:", "javascript:alert(1)", "data:text/html,x", "//evil.example",
          "/relative", " https://a", "https://a b", "https://a\tb", "ftp://a", ""})
        EXPECT_FALSE(is_outside_link(url)) << url;
    EXPECT_EQ(outside_link("java\"script:").str(), "java&quot;script:");
}

TEST_F(ContractPages, ListShowsDescriptionAmountAndStatusInStoreOrder) {
    const std::string first = store(kLoan);
    const std::string second =
        store(ContractView{.name = "n", .amount = -3.0, .status = ContractStatus::Disputed});
    EXPECT_EQ(calls_of([&] { return app_.get(kContracts); }),
              (Methods{"contract.list", "contract.get", "contract.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Contracts - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<h1>Contracts</h1>\n<a href=\"/c/larkmoor/contracts/new\" "
                         "class=\"btn btn-primary\"><i class=\"bi bi-plus-lg\"></i> New "
                         "Contract</a>"));
    EXPECT_TRUE(contains(r.body,
                         "<tr><th>ID</th><th>Description</th><th>Amount</th>"
                         "<th>Status</th></tr>"));
    const std::string first_row = "<tr><td><a href=\"/c/larkmoor/contracts/" + first + "\">" +
                                  first +
                                  "</a></td><td>Bridge &lt;loan&gt; &amp; fees</td><td>1234.50 "
                                  "eur</td><td>signed</td></tr>";
    const std::string second_row = "<tr><td><a href=\"/c/larkmoor/contracts/" + second + "\">" +
                                   second +
                                   "</a></td><td></td><td>-3.00 </td><td>disputed</td></tr>";
    const std::string rows = rows_in_store_order({{first, first_row}, {second, second_row}});
    EXPECT_TRUE(contains(r.body, "<tbody>\n" + rows + "\n</tbody>")) << r.body;
    EXPECT_FALSE(contains(r.body, "Loan agreement"));

    app_.break_store();
    expect_store_unavailable(app_.get(kContracts));
}

TEST_F(ContractPages, DetailReadsPersonCompanyAndInstrumentInThatOrder) {
    const auto person = save_person(app_.store(), PersonView{.name = "Ada & Co"}, kContext);
    const auto company = save_company(app_.store(), CompanyView{.name = "<Acme>"}, kContext);
    const auto instrument =
        save_instrument(app_.store(), InstrumentView{.name = "Named SAFE"}, kContext);
    ASSERT_TRUE(person && company && instrument);
    ContractView linked = kLoan;
    linked.person_sid = *person;
    linked.company_sid = *company;
    linked.instrument_sid = *instrument;
    linked.links = {"https://example.org/a?b=1&c=<2>", "javascript:alert(1)", "MAILTO:x@y.org",
                    "/relative", "HTTP://old.example"};
    const std::string sid = store(linked);
    EXPECT_EQ(calls_of([&] { return app_.get(kContracts + "/" + sid, "/crm"); }),
              (Methods{"contract.get", "person.get", "company.get", "instrument.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Contract " + sid + " - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body, "<h2>Contract " + sid + "</h2>"));
    EXPECT_TRUE(contains(r.body,
                         "<li class=\"breadcrumb-item\"><a "
                         "href=\"/crm/c/larkmoor/contracts\">Contracts</a></li>\n"
                         "<li class=\"breadcrumb-item active\" aria-current=\"page\">" +
                             sid + "</li>"));
    const std::string c = "<dt class=\"col-sm-3\">";
    const std::string d = "</dt>\n<dd class=\"col-sm-9\">";
    EXPECT_EQ(between(r.body, "<dl class=\"row\">\n", "</dl>"),
              c + "ID" + d + "<code>" + sid + "</code></dd>\n" + c + "Person" + d +
                  "<a href=\"/crm/c/larkmoor/persons/" + *person + "\">Ada &amp; Co</a></dd>\n" +
                  c + "Company" + d + "<a href=\"/crm/c/larkmoor/companies/" + *company +
                  "\">&lt;Acme&gt;</a></dd>\n" + c + "Instrument" + d +
                  "<a href=\"/crm/c/larkmoor/instruments/" + *instrument + "\">" + *instrument +
                  "</a></dd>\n" + c + "Amount" + d + "1234.50 eur</dd>\n" + c + "Status" + d +
                  "signed</dd>\n" + c + "Description" + d +
                  "Bridge &lt;loan&gt; &amp; fees</dd>\n" + c + "Links" + d +
                  "<ul><li><a href=\"https://example.org/a?b=1&amp;c=&lt;2&gt;\" "
                  "target=\"_blank\" rel=\"noopener noreferrer\">https://example.org/a?b=1&amp;"
                  "c=&lt;2&gt;</a></li>\n"
                  "<li>javascript:alert(1)</li>\n"
                  "<li><a href=\"MAILTO:x@y.org\" target=\"_blank\" rel=\"noopener "
                  "noreferrer\">MAILTO:x@y.org</a></li>\n"
                  "<li>/relative</li>\n"
                  "<li><a href=\"HTTP://old.example\" target=\"_blank\" rel=\"noopener "
                  "noreferrer\">HTTP://old.example</a></li></ul></dd>\n");
    EXPECT_FALSE(contains(r.body, "Named SAFE"));
    EXPECT_FALSE(contains(r.body, "class=\"subgrid"));
    EXPECT_TRUE(contains(r.body, "No comments yet."));
    EXPECT_TRUE(contains(r.body, "href=\"/crm/c/larkmoor/contracts/" + sid + "/edit\""));
}

TEST_F(ContractPages, DetailShowsUnreadableLinksAsTheirSidAndAbsentOnesAsNothing) {
    const std::string dangling = store(ContractView{
        .name = "d", .company_sid = "yyyy", .person_sid = "zzzz", .instrument_sid = "xxxx"});
    EXPECT_EQ(calls_of([&] { return app_.get(kContracts + "/" + dangling); }),
              (Methods{"contract.get", "person.get", "company.get", "instrument.get"}));
    EXPECT_TRUE(contains(last_.body, "Person</dt>\n<dd class=\"col-sm-9\">zzzz</dd>"));
    EXPECT_TRUE(contains(last_.body, "Company</dt>\n<dd class=\"col-sm-9\">yyyy</dd>"));
    EXPECT_TRUE(contains(last_.body, "Instrument</dt>\n<dd class=\"col-sm-9\">xxxx</dd>"));

    const std::string none = store(ContractView{.name = "n"});
    EXPECT_EQ(calls_of([&] { return app_.get(kContracts + "/" + none); }), Methods{"contract.get"});
    EXPECT_TRUE(contains(last_.body, "Person</dt>\n<dd class=\"col-sm-9\"></dd>"));
    EXPECT_TRUE(contains(last_.body, "Amount</dt>\n<dd class=\"col-sm-9\">0.00 </dd>"));
    EXPECT_TRUE(contains(last_.body, "Links</dt>\n<dd class=\"col-sm-9\"><ul></ul></dd>"));
}

TEST_F(ContractPages, DetailAndEditFormOfAContractThatCannotBeReadAnswer404) {
    EXPECT_EQ(calls_of([&] { return app_.get(kContracts + "/zzzz"); }), Methods{"contract.get"});
    expect_not_found(last_);
    EXPECT_EQ(calls_of([&] { return app_.get(kContracts + "/zzzz/edit"); }),
              Methods{"contract.get"});
    expect_not_found(last_);
    const std::string sid = store(kLoan);
    app_.break_store();
    expect_store_unavailable(app_.get(kContracts + "/" + sid));
    expect_store_unavailable(app_.get(kContracts + "/" + sid + "/edit"));
}

TEST_F(ContractPages, FormPagesLoadCompaniesPersonsAndInstrumentsInThatOrder) {
    EXPECT_EQ(calls_of([&] { return app_.get(kContracts + "/new"); }),
              (Methods{"company.list", "person.list", "instrument.list"}));
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(form_action(last_.body), kContracts + "/new");
    EXPECT_TRUE(contains(last_.body, "<title>Contract Form - RedaDod</title>"));

    const std::string sid = store(kLoan);
    EXPECT_EQ(calls_of([&] { return app_.get(kContracts + "/" + sid + "/edit"); }),
              (Methods{"contract.get", "company.list", "person.list", "instrument.list"}));
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(form_action(last_.body), kContracts + "/" + sid + "/edit");
    EXPECT_TRUE(contains(last_.body, "value=\"Loan agreement\""));

    app_.break_store();
    expect_store_unavailable(app_.get(kContracts + "/new"));
}

TEST_F(ContractPages, CreateSavesEveryFieldByItsRuleAndRedirectsToTheList) {
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kContracts + "/new",
                                   "name=+Loan+&status=active&company_sid=&person_sid=p1"
                                   "&instrument_sid=i1&fund_sid=&amount=1e3&currency=&shares=%2B7"
                                   "&purpose=p&signed_date=2024-02-29&fee_monthly=abc"
                                   "&fee_success=2.5&links=a%0D%0A%0D%0A+b+%0D%0A"
                                   "&tags=x%2C+%2Cy%2C&submit=Create");
              }),
              Methods{"contract.set"});
    ASSERT_EQ(last_.status, 303) << last_.body;
    EXPECT_EQ(header_of(last_, "location"), kContracts);
    const auto all = stored_all();
    ASSERT_EQ(all.size(), 1u);
    const ContractView& k = all[0];
    EXPECT_EQ(k.name, " Loan ");
    EXPECT_EQ(k.status, ContractStatus::Active);
    EXPECT_EQ(k.company_sid, std::nullopt);
    EXPECT_EQ(k.person_sid, "p1");
    EXPECT_EQ(k.instrument_sid, "i1");
    EXPECT_EQ(k.fund_sid, std::nullopt);
    EXPECT_EQ(k.amount, 1000.0);
    EXPECT_EQ(k.currency, "");
    EXPECT_EQ(k.shares, 7u);
    EXPECT_EQ(k.purpose, "p");
    EXPECT_EQ(k.signed_date, "2024-02-29");
    EXPECT_EQ(k.fee_monthly, std::nullopt);
    EXPECT_EQ(k.fee_success, 2.5);
    EXPECT_EQ(k.links, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(k.tags, (std::vector<std::string>{"x", "y"}));

    // Without a currency key the currency is eur.
    ASSERT_EQ(app_.post(kContracts + "/new", "name=Eur&status=draft").status, 303);
    for (const ContractView& c : stored_all())
        if (c.name == "Eur") EXPECT_EQ(c.currency, "eur");
}

TEST_F(ContractPages, UpdateWritesTheFormAloneSoEmptyFieldsClearTheStoredOnes) {
    ContractView full = kLoan;
    full.person_sid = "p1";
    full.links = {"https://a.example"};
    full.shares = 10;
    const std::string sid = store(full);
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kContracts + "/" + sid + "/edit",
                                   "name=Renamed&status=Completed&purpose=&amount=&person_sid="
                                   "&links=&shares=");
              }),
              Methods{"contract.set"});
    ASSERT_EQ(last_.status, 303) << last_.body;
    EXPECT_EQ(header_of(last_, "location"), kContracts + "/" + sid);
    const ContractView k = stored(sid);
    EXPECT_EQ(k.name, "Renamed");
    EXPECT_EQ(k.status, ContractStatus::Draft);
    EXPECT_EQ(k.purpose, "");
    EXPECT_EQ(k.amount, std::nullopt);
    EXPECT_EQ(k.person_sid, std::nullopt);
    EXPECT_TRUE(k.links.empty());
    EXPECT_EQ(k.shares, std::nullopt);
    EXPECT_EQ(k.currency, "eur");
    EXPECT_TRUE(k.description.empty());
}

TEST_F(ContractPages, ChecksAndFailedSavesShowTheirMessages) {
    EXPECT_EQ(calls_of([&] { return app_.post(kContracts + "/new", "name=+++&status=active"); }),
              (Methods{"company.list", "person.list", "instrument.list"}));
    EXPECT_EQ(alert_text(last_.body), "Name is required");
    EXPECT_EQ(form_action(last_.body), kContracts + "/new");
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kContracts + "/new", "name=a&status=active&signed_date=soon");
              }),
              (Methods{"company.list", "person.list", "instrument.list"}));
    EXPECT_EQ(alert_text(last_.body), "Signed Date must be a date (YYYY-MM-DD)");
    EXPECT_TRUE(stored_all().empty());

    const std::string sid = store(kLoan);
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kContracts + "/" + sid + "/edit",
                                   "name=&status=active&description=posted");
              }),
              (Methods{"company.list", "person.list", "instrument.list", "contract.get"}));
    EXPECT_EQ(alert_text(last_.body), "Name is required");
    EXPECT_EQ(form_action(last_.body), kContracts + "/" + sid + "/edit");
    EXPECT_FALSE(contains(last_.body, "value=\"Loan agreement\""));
    EXPECT_TRUE(contains(last_.body, "\nposted</textarea>"));

    app_.break_store();
    for (const std::string& target : {kContracts + "/new", kContracts + "/" + sid + "/edit"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(calls_of([&] { return app_.post(target, "name=Posted&status=active&amount=x"); }),
                  (Methods{"contract.set", "company.list", "person.list", "instrument.list"}));
        ASSERT_TRUE(is_html_page(last_));
        EXPECT_EQ(alert_text(last_.body),
                  "Failed to save contract: " + std::string(store_unavailable_text(false)));
        EXPECT_TRUE(contains(last_.body, "value=\"Posted\""));
    }
}

TEST_F(ContractPages, BodiesThatDoNotDecodeAreRefusedBeforeAnyStoreCall) {
    const std::string sid = store(kLoan);
    for (const std::string& target : {kContracts + "/new", kContracts + "/" + sid + "/edit"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(calls_of([&] { return app_.post(target, "Name=a&status=draft"); }), Methods{});
        EXPECT_EQ(last_.body, "Failed to deserialize form body: missing field `name`");
        EXPECT_EQ(calls_of([&] { return app_.post(target, "name=a&status=x&links=1&links=2"); }),
                  Methods{});
        EXPECT_EQ(last_.body, "Failed to deserialize form body: duplicate field `links`");
    }
}

}  // namespace
}  // namespace zorv::contract_pages_test
