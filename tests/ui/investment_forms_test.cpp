/*
 * Renders the contract, transaction and instrument forms from hand-made records and checks the
 * resulting HTML. Two helpers fill in the fixed parts of the input for contracts and transactions,
 * with choices from the shared fixtures; the instrument test builds its input in place. The page
 * then goes through helpers that find an element by its id and read its attributes or options. An
 * empty optional stands for a new record and a filled one for an edit, and several tests turn on
 * that difference.
 */
#include "ui/investment_forms.hpp"

#include <gtest/gtest.h>

#include "ui/form_fixtures.hpp"
#include "ui/form_test_support.hpp"

namespace zorv {
namespace {

using test::attribute_value;
using test::has_attribute;
using test::selected_options;
using test::start_tag;
using Values = std::vector<std::string>;

// Renders the form for a stored contract, or for a new one when given nullopt. A contract that
// refers to a fixture sid, such as c002 or i002, gets that option selected.
std::string contract_form(std::optional<ContractView> contract) {
    return render_contract_form({.record = std::move(contract),
                                 .context = "larkmoor",
                                 .user_name = "Demo",
                                 .selects = {.companies = test::companies(),
                                             .persons = test::persons(),
                                             .instruments = test::instruments()},
                                 .base_path = ""});
}

// Title and heading are separate texts: for a stored record the heading says Edit, while the title
// keeps its general wording.
TEST(ContractForm, ShellTitleStaysFixedWhileTheHeadingSaysEdit) {
    std::string page = contract_form(ContractView{.sid = "k1"});
    EXPECT_NE(page.find("<title>Contract Form - RedaDod</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Edit Contract</h1>"), std::string::npos);
}

// The eur default belongs to the new form. A stored contract without a currency shows an empty
// field, so the edit form does not present a value that the record lacks.
TEST(ContractForm, CurrencyAsStoredAndEurOnlyWhenNew) {
    EXPECT_EQ(
        attribute_value(start_tag(contract_form(ContractView{.sid = "k1"}), "currency"), "value"),
        "");
    EXPECT_EQ(attribute_value(start_tag(contract_form(ContractView{.sid = "k1", .currency = "USD"}),
                                        "currency"),
                              "value"),
              "USD");
    EXPECT_EQ(attribute_value(start_tag(contract_form(std::nullopt), "currency"), "value"), "eur");
}

TEST(ContractForm, InstrumentOptionsNameOrSidWithType) {
    // The whole list is compared, which also pins the order, the first option with its empty
    // value, and the blank that stays before the closing bracket of an unselected option. i002 has
    // no name in the fixture and is therefore labelled by its sid. The extra parentheses keep the
    // macro from splitting the list at its commas.
    EXPECT_EQ(test::option_lines(contract_form(ContractView{.sid = "k1", .instrument_sid = "i002"}),
                                 "instrument_sid"),
              (Values{"<option value=\"\">Select instrument...</option>",
                      "<option value=\"i001\" >Bridge (loan)</option>",
                      "<option value=\"i002\" selected>i002 (convertible)</option>"}));
}

TEST(ContractForm, EditFormShowsTheStoredContract) {
    // The selects, numbers, date and links get values here, while fee_success stays unset to show
    // how a missing number is rendered.
    std::string page = contract_form(ContractView{.sid = "k1",
                                                  .company_sid = "c002",
                                                  .person_sid = "p001",
                                                  .fund_sid = "f1",
                                                  .amount = 250000.0,
                                                  .currency = "eur",
                                                  .shares = 1200,
                                                  .purpose = "Seed",
                                                  .signed_date = "2023-01-15",
                                                  .links = {"https://a.test/1", "https://a.test/2"},
                                                  .fee_monthly = 99.9,
                                                  .status = ContractStatus::Signed});
    EXPECT_EQ(selected_options(page, "status"), Values{"signed"});
    EXPECT_EQ(selected_options(page, "company_sid"), Values{"c002"});
    EXPECT_EQ(selected_options(page, "person_sid"), Values{"p001"});
    // Numbers are written without needless decimals: 250000.0 loses its fraction, and 99.9 below
    // keeps its single digit.
    EXPECT_EQ(attribute_value(start_tag(page, "amount"), "value"), "250000");
    EXPECT_EQ(attribute_value(start_tag(page, "shares"), "value"), "1200");
    EXPECT_EQ(attribute_value(start_tag(page, "fee_monthly"), "value"), "99.9");
    // A fee that is not set leaves the value empty; a 0 here would read as a stored fee.
    EXPECT_EQ(attribute_value(start_tag(page, "fee_success"), "value"), "");
    EXPECT_EQ(attribute_value(start_tag(page, "signed_date"), "value"), "2023-01-15");
    EXPECT_EQ(attribute_value(start_tag(page, "fund_sid"), "value"), "f1");
    // The links stand one to a line, with a line break between them and none after the last.
    EXPECT_EQ(test::textarea_text(page, "links"), "https://a.test/1\nhttps://a.test/2");
    // The two example lines of the placeholder stay in one attribute.
    EXPECT_NE(attribute_value(start_tag(page, "links"), "placeholder").find("&#10;https://"),
              std::string::npos);
}

// Does for transactions what contract_form does for contracts; the choices it passes are the
// fixture contracts.
std::string transaction_form(std::optional<TransactionView> transaction) {
    return render_transaction_form({.record = std::move(transaction),
                                    .context = "larkmoor",
                                    .user_name = "Demo",
                                    .selects = {.contracts = test::contracts()},
                                    .base_path = ""});
}

TEST(TransactionForm, DirectionAbsentIsOutboundOtherTextSelectsNeither) {
    struct Case {
        std::optional<std::string> direction;
        Values selected;
    };
    // A missing direction falls back to outbound, but an unknown text does not: "Inbound" with a
    // capital matches neither value, so no option is marked and the odd text is not passed off as
    // a known one.
    for (const Case& c :
         {Case{std::nullopt, {"outbound"}}, Case{"inbound", {"inbound"}},
          Case{"outbound", {"outbound"}}, Case{"Inbound", {}}, Case{"sideways", {}}}) {
        EXPECT_EQ(selected_options(
                      transaction_form(TransactionView{.sid = "t", .direction = c.direction}),
                      "direction"),
                  c.selected)
            << c.direction.value_or("(none)");
    }
    // A new form gives the same result as a record without a direction.
    EXPECT_EQ(test::option_lines(transaction_form(std::nullopt), "direction"),
              (Values{"<option value=\"outbound\" selected>Outbound</option>",
                      "<option value=\"inbound\" >Inbound</option>"}));
}

TEST(TransactionForm, ContractOptionsWithAndWithoutAmount) {
    // For k001 the label holds the amount 1500.0 as 1500, then the currency, then the status in
    // parentheses. k002 has no amount, so its label goes straight from the sid to the status,
    // without the dash.
    EXPECT_EQ(
        test::option_lines(transaction_form(TransactionView{.sid = "t", .contract_sid = "k002"}),
                           "contract_sid"),
        (Values{"<option value=\"\">Select contract...</option>",
                "<option value=\"k001\" >Contract k001 - 1500 eur (active)</option>",
                "<option value=\"k002\" selected>Contract k002 (draft)</option>"}));
}

TEST(TransactionForm, EditFormShowsAmountDateAndConfirmation) {
    // An amount of 0.0 and an empty currency are stored values that a loose test for emptiness
    // would drop or replace by a default, so both are checked below.
    std::string page =
        transaction_form(TransactionView{.sid = "t1",
                                         .transaction_type = TransactionType::Writeoff,
                                         .amount = 0.0,
                                         .currency = "",
                                         .transaction_date = "2024-02-29",
                                         .reference = "REF-1",
                                         .confirmed = true});
    // Zero shows as 0, unlike a number that is not set, which leaves the field empty.
    EXPECT_EQ(attribute_value(start_tag(page, "amount"), "value"), "0");
    EXPECT_TRUE(has_attribute(start_tag(page, "amount"), "required"));
    EXPECT_EQ(attribute_value(start_tag(page, "currency"), "value"), "");
    // The element's id is date, although the record's field is transaction_date.
    EXPECT_EQ(attribute_value(start_tag(page, "date"), "value"), "2024-02-29");
    EXPECT_EQ(selected_options(page, "transaction_type"), Values{"writeoff"});
    // The visible label differs from the stored word, so it is checked apart from the value.
    EXPECT_NE(page.find("<option value=\"writeoff\" selected>Write-off</option>"),
              std::string::npos);
    EXPECT_EQ(attribute_value(start_tag(page, "reference"), "value"), "REF-1");
    EXPECT_TRUE(has_attribute(start_tag(page, "confirmed"), "checked"));
    // A box is ticked by the mere presence of the checked attribute, so the new form must leave it
    // out altogether.
    EXPECT_FALSE(has_attribute(start_tag(transaction_form(std::nullopt), "confirmed"), "checked"));
}

TEST(InstrumentForm, EditFormShowsTheStoredInstrument) {
    // Interest and start date are left out of this record; the checks below expect empty values
    // for them.
    std::string page =
        render_instrument_form({.record = InstrumentView{.sid = "i1",
                                                         .name = "Note",
                                                         .company_sid = "c001",
                                                         .instrument_type = InstrumentType::Safe,
                                                         .currency = "chf",
                                                         .valuation_cap = 5000000.0,
                                                         .discount = 20.0,
                                                         .shares_issued = 42,
                                                         .share_price = 0.1234,
                                                         .status = InstrumentStatus::WrittenOff},
                                .context = "larkmoor",
                                .user_name = "Demo",
                                .selects = {.companies = test::companies()},
                                .base_path = ""});
    EXPECT_NE(page.find("<title>Instrument Form - RedaDod</title>"), std::string::npos);
    EXPECT_EQ(selected_options(page, "company_sid"), Values{"c001"});
    EXPECT_TRUE(has_attribute(start_tag(page, "company_sid"), "required"));
    EXPECT_EQ(selected_options(page, "instrument_type"), Values{"safe"});
    EXPECT_NE(page.find("<option value=\"safe\" selected>SAFE</option>"), std::string::npos);
    EXPECT_EQ(selected_options(page, "status"), Values{"written_off"});
    EXPECT_EQ(attribute_value(start_tag(page, "currency"), "value"), "chf");
    // Five million is written out in full; the default stream format, with its six significant
    // digits, would print 5e+06.
    EXPECT_EQ(attribute_value(start_tag(page, "valuation_cap"), "value"), "5000000");
    EXPECT_EQ(attribute_value(start_tag(page, "discount"), "value"), "20");
    EXPECT_EQ(attribute_value(start_tag(page, "share_price"), "value"), "0.1234");
    // The step allows four decimals, so a price of 0.1234 fits as 1234 steps from zero.
    EXPECT_EQ(attribute_value(start_tag(page, "share_price"), "step"), "0.0001");
    EXPECT_EQ(attribute_value(start_tag(page, "shares_issued"), "value"), "42");
    EXPECT_EQ(attribute_value(start_tag(page, "interest"), "value"), "");
    EXPECT_EQ(attribute_value(start_tag(page, "start_date"), "value"), "");
    // Positions in the page stand for order: the heading has to come before the block it
    // introduces. A missing heading gives npos, the largest value, and fails the comparison too.
    EXPECT_LT(page.find("<h5 class=\"mt-3\">Valuation Details</h5>"),
              page.find("id=\"valuation_pre\""));
    EXPECT_LT(page.find("<h5 class=\"mt-3\">Share Details</h5>"), page.find("id=\"shares_pre\""));
}

}  // namespace
}  // namespace zorv
