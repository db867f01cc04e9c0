// The transaction pages as the router serves them, against the real
// vadu-local record store (and a store whose every call fails), with the
// store calls each page makes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "page_checks.hpp"
#include "record_page_test.hpp"
#include "ui/cells.hpp"

namespace zorv::transaction_pages_test {
namespace {

using namespace testing;

// The same context as in kTransactions: save_contract() stores under it directly, and the pages
// must find those contracts through the URL.
constexpr std::string_view kContext = "larkmoor";
const std::string kTransactions = "/c/larkmoor/transactions";
// Passes the presence, amount and date checks, so a post built on it gets as far as
// transaction.set.
const std::string kValid = "contract_sid=c1&transaction_type=fee&amount=10&date=2024-01-31";

// The qualified call reaches the shared two-argument helper; ordinary lookup of the bare name
// would stop at this function.
void expect_not_found(const Response& r) {
    testing::expect_not_found(r, "Transaction not found");
}

using TransactionPages = testing::RecordPageTest<TransactionView>;

// The description and the contract sid carry markup characters, so a page that shows them must
// escape them. No test stores a contract under this sid; a test that needs a contract that can be
// found replaces it. The reference is set so that tests can tell when it is left off a page or
// cleared by an update.
const TransactionView kPayment{.description = "First <tranche> & fee",
                               .contract_sid = "c<1>",
                               .transaction_type = TransactionType::Repayment,
                               .amount = 1500.5,
                               .currency = "eur",
                               .transaction_date = "2024-03-01",
                               .reference = "ref-1",
                               .confirmed = true};

TEST(TransactionAmounts, AreTheShortestNumberAndTheCurrencyAsStored) {
    struct Case {
        double amount;
        const char* text;
    };
    // Very small and very large values stay in plain decimal with no exponent: 1e-7 gives seven
    // decimals and 1e21 gives all 22 digits. Negative zero keeps its sign, and NaN is spelled in
    // mixed case while the infinities are lower case.
    const Case cases[] = {
        {1500, "1500"},
        {1500.5, "1500.5"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        {-0.0, "-0"},
        {-2.5, "-2.5"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortest_number(c.amount), c.text) << c.text;
    EXPECT_EQ(shortest_amount_text(250, "eur"), "250 eur");
    // The separating space stays when the currency is empty; the second row of the list test
    // relies on the same "0.1 " form.
    EXPECT_EQ(shortest_amount_text(250, ""), "250 ");
}

TEST_F(TransactionPages, ListShowsTypeContractSidAmountAndDateInStoreOrder) {
    const std::string first = store(kPayment);
    // Type, contract and currency are left unset, so the row shows the default type, investment,
    // and two blanks. The date equals the first record's, so the date cannot tell the two rows
    // apart.
    const std::string second =
        store(TransactionView{.amount = 0.1, .transaction_date = "2024-03-01"});
    // One list call, then one get for each listed record: two records, two gets.
    EXPECT_EQ(calls_of([&] { return app_.get(kTransactions); }),
              (Methods{"transaction.list", "transaction.get", "transaction.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Transactions - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<h1>Transactions</h1>\n<a href=\"/c/larkmoor/transactions/new\" "
                         "class=\"btn btn-primary\"><i class=\"bi bi-plus-lg\"></i> New "
                         "Transaction</a>"));
    EXPECT_TRUE(contains(r.body,
                         "<tr><th>ID</th><th>Type</th><th>Contract</th><th>Amount</th>"
                         "<th>Date</th></tr>"));
    // The sid c<1> must come out escaped twice, once inside the href and once as the link text.
    const std::string first_row =
        "<tr><td><a href=\"/c/larkmoor/transactions/" + first + "\">" + first +
        "</a></td><td>repayment</td><td><a href=\"/c/larkmoor/contracts/c&lt;1&gt;\">c&lt;1&gt;"
        "</a></td><td>1500.5 eur</td><td>2024-03-01</td></tr>";
    // Naming no contract, the row links to none.
    const std::string second_row = "<tr><td><a href=\"/c/larkmoor/transactions/" + second + "\">" +
                                   second +
                                   "</a></td><td>investment</td><td></td><td>0.1 "
                                   "</td><td>2024-03-01</td></tr>";
    // Each row is paired with its sid so that the helper can join them in the order the store
    // gives. Matching the whole tbody then also catches a missing, extra or misplaced row.
    const std::string rows = rows_in_store_order({{first, first_row}, {second, second_row}});
    EXPECT_TRUE(contains(r.body, "<tbody>\n" + rows + "\n</tbody>")) << r.body;

    // Broken last, since every store call after this fails. The list must then report the store
    // and not draw an empty table.
    app_.break_store();
    expect_store_unavailable(app_.get(kTransactions));
}

TEST_F(TransactionPages, DetailShowsTheCardWithTheContractBySid) {
    const auto contract = save_contract(app_.store(), ContractView{.name = "Named"}, kContext);
    ASSERT_TRUE(contract);
    TransactionView linked = kPayment;
    // Points at a contract that exists, so contract.get succeeds and the card shows a link. The
    // next test covers a sid that leads nowhere.
    linked.contract_sid = *contract;
    const std::string sid = store(linked);
    // The second argument is the base path; it has to appear in front of the breadcrumb, contract
    // and edit links checked below.
    EXPECT_EQ(calls_of([&] { return app_.get(kTransactions + "/" + sid, "/crm"); }),
              (Methods{"transaction.get", "contract.get"}));
    const Response& r = last_;
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Transaction " + sid + " - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body, "<h2>Transaction " + sid + "</h2>"));
    EXPECT_TRUE(contains(r.body,
                         "<li class=\"breadcrumb-item\"><a "
                         "href=\"/crm/c/larkmoor/transactions\">Transactions</a></li>\n"
                         "<li class=\"breadcrumb-item active\" aria-current=\"page\">" +
                             sid + "</li>"));
    // The markup around each label and value. The comparison covers the whole list between the dl
    // tags, so a new, dropped or reordered entry fails here.
    const std::string c = "<dt class=\"col-sm-3\">";
    const std::string d = "</dt>\n<dd class=\"col-sm-9\">";
    EXPECT_EQ(between(r.body, "<dl class=\"row\">\n", "</dl>"),
              c + "ID" + d + "<code>" + sid + "</code></dd>\n" + c + "Type" + d +
                  "repayment</dd>\n" + c + "Contract" + d + "<a href=\"/crm/c/larkmoor/contracts/" +
                  *contract + "\">" + *contract + "</a></dd>\n" + c + "Amount" + d +
                  "1500.5 eur</dd>\n" + c + "Date" + d + "2024-03-01</dd>\n" + c + "Description" +
                  d + "First &lt;tranche&gt; &amp; fee</dd>\n" + c + "Confirmed" + d +
                  "Yes</dd>\n");
    // The reference is stored but has no place on this page.
    EXPECT_FALSE(contains(r.body, "ref-1"));
    EXPECT_TRUE(contains(r.body, "No comments yet."));
    EXPECT_TRUE(contains(r.body, "href=\"/crm/c/larkmoor/transactions/" + sid + "/edit\""));
}

TEST_F(TransactionPages, DetailAsksForTheContractEvenWhenItNamesNone) {
    const std::string none =
        store(TransactionView{.amount = -0.0, .transaction_date = "2024-01-01"});
    // The contract is asked for even with an empty sid, so the call sequence is the same as for a
    // record that names one.
    EXPECT_EQ(calls_of([&] { return app_.get(kTransactions + "/" + none); }),
              (Methods{"transaction.get", "contract.get"}));
    EXPECT_TRUE(contains(last_.body, "Contract</dt>\n<dd class=\"col-sm-9\"></dd>"));
    EXPECT_TRUE(contains(last_.body, "Confirmed</dt>\n<dd class=\"col-sm-9\">No</dd>"));
    // This record names a contract the store does not hold. The page still answers, with the
    // escaped sid as plain text and no link.
    const std::string gone = store(kPayment);
    app_.get(kTransactions + "/" + gone);
    EXPECT_EQ(calls_of([&] { return app_.get(kTransactions + "/" + gone); }),
              (Methods{"transaction.get", "contract.get"}));
    EXPECT_TRUE(contains(last_.body, "Contract</dt>\n<dd class=\"col-sm-9\">c&lt;1&gt;</dd>"));
}

TEST_F(TransactionPages, DetailAndEditFormOfATransactionThatCannotBeReadAnswer404) {
    // The missing record ends the request at the first read: the detail page does not go on to
    // contract.get, nor the edit form to contract.list.
    EXPECT_EQ(calls_of([&] { return app_.get(kTransactions + "/zzzz"); }),
              Methods{"transaction.get"});
    expect_not_found(last_);
    EXPECT_EQ(calls_of([&] { return app_.get(kTransactions + "/zzzz/edit"); }),
              Methods{"transaction.get"});
    expect_not_found(last_);
    // Stored before the break, so the sid is real and the failure comes from the store alone. That
    // must be reported as unavailable, not as a 404, which would tell the user the record is gone.
    const std::string sid = store(kPayment);
    app_.break_store();
    expect_store_unavailable(app_.get(kTransactions + "/" + sid));
    expect_store_unavailable(app_.get(kTransactions + "/" + sid + "/edit"));
}

TEST_F(TransactionPages, FormPagesOfferTheContracts) {
    const auto contract = save_contract(
        app_.store(), ContractView{.name = "n", .amount = 5.0, .currency = "usd"}, kContext);
    ASSERT_TRUE(contract);
    // The choices take one list call and then a get per contract, because each label shows the
    // contract's amount, currency and status.
    EXPECT_EQ(calls_of([&] { return app_.get(kTransactions + "/new"); }),
              (Methods{"contract.list", "contract.get"}));
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(form_action(last_.body), kTransactions + "/new");
    EXPECT_TRUE(contains(last_.body, "<title>Transaction Form - RedaDod</title>"));
    // The amount 5.0 is printed in its shortest form, "5". The status was not set above, so
    // "draft" is the default.
    EXPECT_TRUE(contains(last_.body, "Contract " + *contract + " - 5 usd (draft)"));

    const std::string sid = store(kPayment);
    // The transaction is read first, then the contracts for the choices.
    EXPECT_EQ(calls_of([&] { return app_.get(kTransactions + "/" + sid + "/edit"); }),
              (Methods{"transaction.get", "contract.list", "contract.get"}));
    ASSERT_TRUE(is_html_page(last_)) << last_.body;
    EXPECT_EQ(form_action(last_.body), kTransactions + "/" + sid + "/edit");

    // A form whose contract list fails is not drawn without its choices.
    app_.break_store();
    expect_store_unavailable(app_.get(kTransactions + "/new"));
}

TEST_F(TransactionPages, CreateSavesEveryFieldByItsRuleAndRedirectsToTheList) {
    // A valid post makes one call. The contract list is not read and the sid is not looked up, so
    // a transaction can name a contract that does not exist.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kTransactions + "/new",
                                   "contract_sid=+c1+&transaction_type=dividend&amount=1e3"
                                   "&date=2024-02-29&description=a+b&reference=&bank_account=+"
                                   "&direction=inbound&confirmed=&tags=a%2C+%2C+b+%2C%2Ca");
              }),
              Methods{"transaction.set"});
    // A 303 makes the browser fetch the target with GET, so reloading the list does not post the
    // form again.
    ASSERT_EQ(last_.status, 303) << last_.body;
    EXPECT_EQ(header_of(last_, "location"), kTransactions);
    const auto all = stored_all();
    ASSERT_EQ(all.size(), 1u);
    const TransactionView& t = all[0];
    // The plus signs decode to spaces, and the sid is stored with them, untrimmed.
    EXPECT_EQ(t.contract_sid, " c1 ");
    EXPECT_EQ(t.transaction_type, TransactionType::Dividend);
    EXPECT_EQ(t.amount, 1000.0);
    // The body has no currency field, so the default applies. A field sent empty is another case:
    // the update test gets "" from it.
    EXPECT_EQ(t.currency, "eur");
    EXPECT_EQ(t.transaction_date, "2024-02-29");
    EXPECT_EQ(t.description, "a b");
    // An empty reference is stored as absent, while the bank account, a single space after
    // decoding, counts as a value and is kept.
    EXPECT_EQ(t.reference, std::nullopt);
    EXPECT_EQ(t.bank_account, " ");
    EXPECT_EQ(t.direction, "inbound");
    // The field's presence decides, not its value: "confirmed=" is enough for true, and leaving it
    // out gives false, as the update test shows.
    EXPECT_TRUE(t.confirmed);
    // The tags decode to "a, , b ,,a". They are split at commas and trimmed, and the two blank
    // pieces are dropped; the repeated "a" stays, and so does the order.
    EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b", "a"}));
}

TEST_F(TransactionPages, UpdateWritesTheFormAloneAndRedirectsToTheDetailPage) {
    const std::string sid = store(kPayment);
    // No transaction.get comes first, so nothing of the stored record is merged in. Fields the
    // form leaves out fall back to their defaults: the reference, description and confirmed flag
    // of kPayment are lost.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kTransactions + "/" + sid + "/edit",
                                   "contract_sid=c2&transaction_type=Fee&amount=-5"
                                   "&date=2024-04-01&currency=");
              }),
              Methods{"transaction.set"});
    ASSERT_EQ(last_.status, 303) << last_.body;
    EXPECT_EQ(header_of(last_, "location"), kTransactions + "/" + sid);
    const TransactionView t = stored(sid);
    EXPECT_EQ(t.contract_sid, "c2");
    // Type names are matched by case. "Fee" is not "fee", and an unknown name becomes Investment
    // without an error.
    EXPECT_EQ(t.transaction_type, TransactionType::Investment);
    // Negative amounts are accepted.
    EXPECT_EQ(t.amount, -5.0);
    EXPECT_EQ(t.currency, "");
    EXPECT_EQ(t.transaction_date, "2024-04-01");
    EXPECT_EQ(t.reference, std::nullopt);
    // Not in the form, so this is the default direction.
    EXPECT_EQ(t.direction, "outbound");
    EXPECT_FALSE(t.confirmed);
    EXPECT_TRUE(t.description.empty());
}

TEST_F(TransactionPages, ChecksShowTheirMessageAndSaveNothing) {
    struct Case {
        std::string body;
        std::string message;
    };
    const std::string rest = "&transaction_type=fee";
    // Blank fields are sent empty and not left out, because a body without a date is refused with
    // 422 before these checks run. A plus decodes to a space: "amount=+" is blank and counts as
    // missing, while "amount=+5" becomes " 5" and is an invalid number. NaN and infinity are
    // refused here although shortest_number() can print them.
    const Case cases[] = {
        {"contract_sid=c1&amount=+&date=2024-01-31" + rest,
         "Contract, Amount, and Date are required"},
        {"contract_sid=c1&amount=1&date=" + rest, "Contract, Amount, and Date are required"},
        {"contract_sid=&amount=1&date=2024-01-31" + rest,
         "Contract, Amount, and Date are required"},
        {"contract_sid=&amount=&date=" + rest, "Contract, Amount, and Date are required"},
        {"contract_sid=c1&amount=1%2C000&date=2024-01-31" + rest, "Invalid amount"},
        {"contract_sid=c1&amount=12+EUR&date=2024-01-31" + rest, "Invalid amount"},
        {"contract_sid=c1&amount=+5&date=2024-01-31" + rest, "Invalid amount"},
        {"contract_sid=c1&amount=NaN&date=2024-01-31" + rest, "Invalid amount"},
        {"contract_sid=c1&amount=-inf&date=2024-01-31" + rest, "Invalid amount"},
        {"contract_sid=c1&amount=5&date=31.01.2024" + rest, "Date must be a date (YYYY-MM-DD)"},
        // Presence is tested before the amount is read, the amount before the date's form.
        {"contract_sid=c1&amount=abc&date=" + rest, "Contract, Amount, and Date are required"},
        {"contract_sid=c1&amount=abc&date=31.01.2024" + rest, "Invalid amount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Redrawing the form needs the contract choices, hence the list call. No contract is
        // stored in this test, so no contract.get follows, and transaction.set must not appear.
        EXPECT_EQ(calls_of([&] { return app_.post(kTransactions + "/new", c.body); }),
                  Methods{"contract.list"});
        ASSERT_TRUE(is_html_page(last_));
        EXPECT_EQ(alert_text(last_.body), c.message);
        EXPECT_EQ(form_action(last_.body), kTransactions + "/new");
    }
    EXPECT_TRUE(stored_all().empty());

    // An update that fails its check shows the posted values; the new form
    // when the store does not hold the transaction.
    const std::string sid = store(kPayment);
    // The transaction is read after the contracts here, the reverse of opening the edit form. The
    // read decides which form is drawn; the values shown come from the post.
    EXPECT_EQ(calls_of([&] {
                  return app_.post(kTransactions + "/" + sid + "/edit",
                                   "contract_sid=c1&transaction_type=fee&amount=x&date=2024-01-01"
                                   "&description=posted");
              }),
              (Methods{"contract.list", "transaction.get"}));
    EXPECT_EQ(alert_text(last_.body), "Invalid amount");
    EXPECT_EQ(form_action(last_.body), kTransactions + "/" + sid + "/edit");
    EXPECT_FALSE(contains(last_.body, "First &lt;tranche&gt; &amp; fee"));
    EXPECT_TRUE(contains(last_.body, "\nposted</textarea>"));
    const auto unknown = app_.post(kTransactions + "/zzzz/edit",
                                   "contract_sid=&transaction_type=fee&amount=1&date=2024-01-01");
    EXPECT_EQ(alert_text(unknown.body), "Contract, Amount, and Date are required");
    // With no record to edit, the redrawn form posts to the create address, so sending it again
    // would make a new transaction.
    EXPECT_EQ(form_action(unknown.body), kTransactions + "/new");
}

TEST_F(TransactionPages, AFailedSaveShowsThePostedValuesWithTheSaveMessage) {
    const std::string sid = store(kPayment);
    app_.break_store();
    for (const std::string& target :
         {kTransactions + "/new", kTransactions + "/" + sid + "/edit"}) {
        SCOPED_TRACE(target);
        // The save is tried first, and its failure leads to the redraw. The contract list then
        // fails too, yet the form is still drawn, unlike a GET of the new form: losing the choices
        // is accepted here so that the user's input survives.
        EXPECT_EQ(calls_of([&] { return app_.post(target, kValid + "&description=posted"); }),
                  (Methods{"transaction.set", "contract.list"}));
        ASSERT_TRUE(is_html_page(last_));
        EXPECT_EQ(alert_text(last_.body),
                  "Failed to save transaction: " + std::string(store_unavailable_text(false)));
        EXPECT_TRUE(contains(last_.body, "posted"));
    }
}

TEST_F(TransactionPages, BodiesThatDoNotDecodeAreRefusedBeforeAnyStoreCall) {
    const std::string sid = store(kPayment);
    for (const std::string& target :
         {kTransactions + "/new", kTransactions + "/" + sid + "/edit"}) {
        SCOPED_TRACE(target);
        // The date is missing here, not empty. That fails while the body is decoded, so the answer
        // is a plain 422 text and not the form with its "required" message.
        EXPECT_EQ(calls_of([&] {
                      return app_.post(target, "contract_sid=c&transaction_type=fee&amount=1");
                  }),
                  Methods{});
        EXPECT_EQ(last_.status, 422);
        EXPECT_EQ(last_.body, "Failed to deserialize form body: missing field `date`");
        // The content type is wrong, which gives 415 and not the 422 of a form body that lacks a
        // field.
        EXPECT_EQ(calls_of([&] { return app_.post_as("application/json", target, "{}"); }),
                  Methods{});
        EXPECT_EQ(last_.status, 415);
    }
}

}  // namespace
}  // namespace zorv::transaction_pages_test
