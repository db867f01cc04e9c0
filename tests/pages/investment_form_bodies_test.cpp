// The three investment form tables: what the decoder refuses, how each
// posted text becomes its page member, and the checks the rows drive.

#include "pages/investments/investment_form_bodies.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "form_table_checks.hpp"

namespace zorv::investment_form_bodies_test {
namespace {

using testing::build;
using testing::check;
using testing::duplicate;
using testing::missing;
using testing::refusal;

// The smallest body kInstrumentForm accepts: its four required keys, each with a value. Tests
// append "&key=value" to it, so a case differs from a good post only in the keys it adds.
const std::string kInstrument = "name=N&company_sid=c1&instrument_type=safe&status=active";
const std::string kContract = "name=N&status=signed";
const std::string kTransaction = "contract_sid=c1&transaction_type=fee&amount=10&date=2024-01-31";

// refusal shows only how decoding ends: "ok", or a message naming one key. Whether a present value
// makes sense is left to check, so an empty required value still decodes.
TEST(InvestmentFormBodies, RequiredKeysAreNamedInDeclarationOrderAndRepeatsRefused) {
    // Both company_sid and status are absent here, and the one declared first is named. The next
    // body supplies company_sid as an empty text, which counts as present, so status is named
    // instead.
    EXPECT_EQ(refusal(kInstrumentForm, "name=a&instrument_type=loan"), missing("company_sid"));
    EXPECT_EQ(refusal(kInstrumentForm, "name=a&company_sid=&instrument_type=loan"),
              missing("status"));
    // Keys compare by exact case: "Name" does not fill name, which is therefore missing.
    EXPECT_EQ(refusal(kInstrumentForm, "Name=a&company_sid=&instrument_type=&status="),
              missing("name"));
    EXPECT_EQ(refusal(kInstrumentForm, "name=&company_sid=&instrument_type=&status="), "ok");
    // Repeating submit does no harm because the table has no such key, while the second tags is
    // refused.
    EXPECT_EQ(refusal(kInstrumentForm, kInstrument + "&tags=a&submit=1&submit=2&tags=b"),
              duplicate("tags"));

    EXPECT_EQ(refusal(kContractForm, "description=x"), missing("name"));
    EXPECT_EQ(refusal(kContractForm, "name=x"), missing("status"));
    EXPECT_EQ(refusal(kContractForm, kContract + "&id=7"), "ok");
    EXPECT_EQ(refusal(kContractForm, kContract + "&links=a&links=b"), duplicate("links"));

    EXPECT_EQ(refusal(kTransactionForm, kTransaction), "ok");
    EXPECT_EQ(refusal(kTransactionForm, "contract_sid=c&transaction_type=fee&amount=1"),
              missing("date"));
    // With amount and date both absent, amount is named, as it comes before date in the
    // declaration.
    EXPECT_EQ(refusal(kTransactionForm, "contract_sid=c&transaction_type=fee"), missing("amount"));
    EXPECT_EQ(refusal(kTransactionForm, "transaction_type=fee"), missing("contract_sid"));
    EXPECT_EQ(refusal(kTransactionForm, kTransaction + "&tags=a&tags=b"), duplicate("tags"));
}

// Rule F: every float field of the instrument and contract forms.
TEST(InvestmentFormBodies, UnreadableFloatsAreNoneWithoutAMessage) {
    struct Case {
        const char* posted;
        std::optional<double> value;
    };
    // The texts are still form-encoded and go into the body as they stand. So "%2B2" arrives as
    // "+2" and reads as 2, but "+5" arrives as " 5", and the leading space makes it none.
    // "1%2C000" is "1,000": no grouping or decimal comma is read. "1e400" is beyond the range of a
    // double and gives none, not infinity.
    const Case cases[] = {
        {"1e3", 1000.0}, {"-3.5", -3.5},    {".5", 0.5},   {"5.", 5.0},    {"%2B2", 2.0},
        {"1%2C000", {}}, {"1%2C5", {}},     {"+5", {}},    {"%205", {}},   {"5%20", {}},
        {"", {}},        {"abc", {}},       {".", {}},     {"nan", {}},    {"NaN", {}},
        {"inf", {}},     {"-Infinity", {}}, {"1e400", {}}, {"12+EUR", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posted);
        const std::string p = c.posted;
        // One text goes to all seven float keys, so a field bound to a different reader would fail
        // on at least one row.
        const InstrumentView i = build(
            kInstrumentForm, kInstrument + "&amount=" + p + "&interest=" + p +
                                 "&valuation_pre=" + p + "&valuation_post=" + p +
                                 "&valuation_cap=" + p + "&discount=" + p + "&share_price=" + p);
        for (const auto& value : {i.amount, i.interest, i.valuation_pre, i.valuation_post,
                                  i.valuation_cap, i.discount, i.share_price})
            EXPECT_EQ(value, c.value);
        const ContractView k = build(
            kContractForm, kContract + "&amount=" + p + "&fee_monthly=" + p + "&fee_success=" + p);
        for (const auto& value : {k.amount, k.fee_monthly, k.fee_success})
            EXPECT_EQ(value, c.value);
        // The lost value is silent: check has no message even where the amount read as none. The
        // transaction form differs, as its amount is refused.
        EXPECT_EQ(check(kInstrumentForm, kInstrument + "&amount=" + p), std::nullopt);
        EXPECT_EQ(check(kContractForm, kContract + "&amount=" + p), std::nullopt);
    }
    // An absent key gives none too, the same as an unreadable one.
    EXPECT_EQ(build(kInstrumentForm, kInstrument).amount, std::nullopt);
}

// Rule U: the share counts.
TEST(InvestmentFormBodies, ShareCountsAreDigitsWithOnePlusWithinSixtyFourBits) {
    struct Case {
        const char* posted;
        std::optional<std::uint64_t> value;
    };
    // 18446744073709551615 is the largest 64-bit count. One more gives none and does not wrap
    // round to 0. "%2B7" is "+7" and reads as 7, but a plus with no digit after it is none, as is
    // "%207", a space before the 7.
    const Case cases[] = {
        {"7", 7},
        {"%2B7", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", {}},
        {"-1", {}},
        {"1.5", {}},
        {"", {}},
        {"%2B", {}},
        {"%207", {}},
        {"1%2C000", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posted);
        const std::string p = c.posted;
        const InstrumentView i =
            build(kInstrumentForm,
                  kInstrument + "&shares_pre=" + p + "&shares_post=" + p + "&shares_issued=" + p);
        EXPECT_EQ(i.shares_pre, c.value);
        EXPECT_EQ(i.shares_post, c.value);
        EXPECT_EQ(i.shares_issued, c.value);
        // The contract's single share count follows the same rule as the instrument's three.
        EXPECT_EQ(build(kContractForm, kContract + "&shares=" + p).shares, c.value);
    }
}

// A transaction needs its amount, so a text that would be none on the other two forms stops the
// post here with "Invalid amount".
TEST(InvestmentFormBodies, TheTransactionAmountRefusesWhatDoesNotRead) {
    for (const char* bad : {"1%2C000", "%205", "5%20", "12+EUR", "nan", "inf", "-infinity", "."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(
            check(kTransactionForm,
                  "contract_sid=c&transaction_type=fee&date=2024-01-31&amount=" + std::string(bad)),
            "Invalid amount");
    }
    // Zero and negative amounts pass: the check asks only that the number reads, not that it is
    // positive.
    for (const auto& [posted, value] :
         std::vector<std::pair<std::string, double>>{{"1e3", 1000}, {"-5", -5}, {"0", 0}}) {
        const std::string body =
            "contract_sid=c&transaction_type=fee&date=2024-01-31&amount=" + posted;
        EXPECT_EQ(check(kTransactionForm, body), std::nullopt) << posted;
        EXPECT_EQ(build(kTransactionForm, body).amount, value) << posted;
    }
}

TEST(InvestmentFormBodies, DatesMustBeDatesAndEmptyOnesAreNone) {
    // The message opens with the label of the field at fault, so each form's dates are tried under
    // their own label. Slashes and day-first order are refused as much as plain words.
    EXPECT_EQ(check(kInstrumentForm, kInstrument + "&start_date=soon"),
              "Start Date must be a date (YYYY-MM-DD)");
    EXPECT_EQ(check(kInstrumentForm, kInstrument + "&maturity_date=2024%2F01%2F01"),
              "Maturity Date must be a date (YYYY-MM-DD)");
    EXPECT_EQ(check(kContractForm, kContract + "&signed_date=31.01.2024"),
              "Signed Date must be a date (YYYY-MM-DD)");
    EXPECT_EQ(check(kTransactionForm, "contract_sid=c&transaction_type=fee&amount=1&date=tomorrow"),
              "Date must be a date (YYYY-MM-DD)");
    // The plus decodes to one space, which counts as blank. The required message therefore wins
    // over the date message that "tomorrow" gets above.
    EXPECT_EQ(check(kTransactionForm, "contract_sid=c&transaction_type=fee&amount=1&date=+"),
              "Contract, Amount, and Date are required");

    // An empty start_date and an absent maturity_date both end as none, while a good date is kept
    // as the text that was posted.
    const InstrumentView i =
        build(kInstrumentForm, kInstrument + "&start_date=&end_date=2025-06-30");
    EXPECT_EQ(i.start_date, std::nullopt);
    EXPECT_EQ(i.end_date, "2025-06-30");
    EXPECT_EQ(i.maturity_date, std::nullopt);
    EXPECT_EQ(build(kContractForm, kContract + "&signed_date=").signed_date, std::nullopt);
    // The transaction's date key fills its transaction_date.
    EXPECT_EQ(build(kTransactionForm, kTransaction).transaction_date, "2024-01-31");
}

// The fallback hangs on the key being absent, not on the value being empty: "currency=" stores an
// empty text. Case is kept too, so "USD" stays "USD".
TEST(InvestmentFormBodies, EurOnlyWhenTheCurrencyKeyIsAbsent) {
    EXPECT_EQ(build(kInstrumentForm, kInstrument).currency, "eur");
    EXPECT_EQ(build(kInstrumentForm, kInstrument + "&currency=").currency, "");
    EXPECT_EQ(build(kInstrumentForm, kInstrument + "&currency=USD").currency, "USD");
    EXPECT_EQ(build(kContractForm, kContract).currency, "eur");
    EXPECT_EQ(build(kContractForm, kContract + "&currency=").currency, "");
    EXPECT_EQ(build(kTransactionForm, kTransaction).currency, "eur");
    EXPECT_EQ(build(kTransactionForm, kTransaction + "&currency=").currency, "");
    // A key in another case is another key.
    EXPECT_EQ(build(kTransactionForm, kTransaction + "&Currency=usd").currency, "eur");
}

TEST(InvestmentFormBodies, WordsMatchExactlyOrTakeTheirFallback) {
    EXPECT_EQ(build(kInstrumentForm, kInstrument).instrument_type, InstrumentType::Safe);
    EXPECT_EQ(build(kInstrumentForm, kInstrument).status, InstrumentStatus::Active);
    // Matching is by exact case, so "SAFE" and "Active" are unknown words. They are not refused;
    // each field takes its own fallback, Loan for the type and Draft for the status.
    const InstrumentView odd =
        build(kInstrumentForm, "name=N&company_sid=c&instrument_type=SAFE&status=Active");
    EXPECT_EQ(odd.instrument_type, InstrumentType::Loan);
    EXPECT_EQ(odd.status, InstrumentStatus::Draft);
    EXPECT_EQ(
        build(kInstrumentForm, "name=N&company_sid=c&instrument_type=capital_increase&status=")
            .instrument_type,
        InstrumentType::CapitalIncrease);

    EXPECT_EQ(build(kContractForm, "name=N&status=disputed").status, ContractStatus::Disputed);
    EXPECT_EQ(build(kContractForm, "name=N&status=Active").status, ContractStatus::Draft);

    EXPECT_EQ(build(kTransactionForm, kTransaction).transaction_type, TransactionType::Fee);
    // "fee+" decodes to "fee " and misses because words are not trimmed before matching. An empty
    // word falls back in the same way.
    for (const char* odd_type : {"Fee", "fee+", ""}) {
        EXPECT_EQ(
            build(kTransactionForm, "contract_sid=c&amount=1&date=2024-01-31&transaction_type=" +
                                        std::string(odd_type))
                .transaction_type,
            TransactionType::Investment)
            << odd_type;
    }
}

TEST(InvestmentFormBodies, TextsListsAndFlags) {
    // The links body decodes to "a", an empty line, " b " and a closing line break. Splitting by
    // line, trimming and dropping blanks leaves a and b. Tags go through the same steps with
    // commas: "x, ,y," becomes x and y.
    const ContractView k =
        build(kContractForm,
              "name=+N+&status=draft&links=a%0D%0A%0D%0A+b+%0D%0A&tags=x%2C+%2Cy%2C&company_sid="
              "&person_sid=p1&purpose=&fund_sid=f+1");
    EXPECT_EQ(k.name, " N ");
    EXPECT_EQ(k.links, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(k.tags, (std::vector<std::string>{"x", "y"}));
    // An empty sid becomes none, just like the instrument_sid that was never posted. Purpose is a
    // plain text and stays an empty string.
    EXPECT_EQ(k.company_sid, std::nullopt);
    EXPECT_EQ(k.person_sid, "p1");
    EXPECT_EQ(k.fund_sid, "f 1");
    EXPECT_EQ(k.instrument_sid, std::nullopt);
    EXPECT_EQ(k.purpose, "");

    const InstrumentView i = build(kInstrumentForm, kInstrument + "&repayment=&description=+d+");
    EXPECT_EQ(i.repayment, std::nullopt);
    EXPECT_EQ(i.description, " d ");
    EXPECT_EQ(build(kInstrumentForm, kInstrument + "&repayment=monthly").repayment, "monthly");

    // The flag is posted with an empty value on purpose: confirmed is true because its key is
    // there, whatever it holds. The tags decode to "a, , b ,,a", which tests that blanks go but
    // the second a stays, in posted order.
    const TransactionView t =
        build(kTransactionForm, kTransaction +
                                    "&reference=&bank_account=+&direction=inbound&confirmed="
                                    "&description=a+b&tags=a%2C+%2C+b+%2C%2Ca");
    EXPECT_EQ(t.reference, std::nullopt);
    // Only a truly empty text turns into none. A single space is a value and is kept, as nothing
    // trims it.
    EXPECT_EQ(t.bank_account, " ");
    EXPECT_EQ(t.direction, "inbound");
    EXPECT_TRUE(t.confirmed);
    EXPECT_EQ(t.description, "a b");
    EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b", "a"}));
    const TransactionView bare = build(kTransactionForm, kTransaction);
    EXPECT_FALSE(bare.confirmed);
    EXPECT_EQ(bare.direction, std::nullopt);
    EXPECT_EQ(bare.contract_sid, "c1");
}

TEST(InvestmentFormBodies, BlankRequiredTextsAreRefusedWithTheirMessage) {
    EXPECT_EQ(check(kInstrumentForm, "name=+&company_sid=c&instrument_type=&status="),
              "Name and Company are required");
    // "%09" is a tab, so blank means any such whitespace and not just spaces.
    EXPECT_EQ(check(kInstrumentForm, "name=a&company_sid=%09&instrument_type=&status="),
              "Name and Company are required");
    EXPECT_EQ(check(kContractForm, "name=+++&status="), "Name is required");
    // Only the blank contract_sid is at fault. The empty transaction_type raises no message of its
    // own, since it has a fallback.
    EXPECT_EQ(check(kTransactionForm, "contract_sid=+&transaction_type=&amount=1&date=2024-01-01"),
              "Contract, Amount, and Date are required");
    // Required texts are kept as posted.
    EXPECT_EQ(build(kInstrumentForm, "name=+a+&company_sid=+c&instrument_type=&status=").name,
              " a ");
}

}  // namespace
}  // namespace zorv::investment_form_bodies_test
