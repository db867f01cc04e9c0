// The form rules' value readers on their own, for bounds no page member has,
// and the date rule across every form that has a date.

#include "pages/form_rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "form_table_checks.hpp"
#include "pages/crm/crm_form_bodies.hpp"
#include "pages/investments/investment_form_bodies.hpp"
#include "pages/projects/project_form_bodies.hpp"

namespace zorv::form_rules_test {
namespace {

// Bounds below ten are the awkward ones for a digit-by-digit reader: an overflow test written as
// value > (max - digit) / 10 wraps round in unsigned arithmetic as soon as the digit exceeds the
// bound, so 9 against 5 would slip through.
TEST(FormRuleReaders, AnUnsignedNumberStaysWithinABoundBelowTen) {
    struct Case {
        const char* text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    };
    for (const Case& c : {
             // Single digits probe either side of the bounds 5 and 0. The +05 row fixes that a
             // plus sign and a leading zero are accepted. The last two rows sit on the 64-bit
             // edge, where one more than the maximum must give no value instead of wrapping to 0.
             Case{"9", 5, std::nullopt},
             Case{"6", 5, std::nullopt},
             Case{"5", 5, 5},
             Case{"+05", 5, 5},
             Case{"1", 0, std::nullopt},
             Case{"0", 0, 0},
             Case{"18446744073709551615", UINT64_MAX, UINT64_MAX},
             Case{"18446744073709551616", UINT64_MAX, std::nullopt},
         }) {
        EXPECT_EQ(pages::read_unsigned(c.text, c.max), c.value) << c.text << " <= " << c.max;
    }
}

TEST(FormRuleReaders, EveryFormTakesOnlyDatesOfTheCalendar) {
    using testing::check;
    using Check = std::function<std::optional<std::string>(const std::string&)>;
    // One row per date field of a form. The label is the text the refusal message starts with, so
    // it must match the label in the form's rule table.
    struct DateField {
        std::string key;
        std::string label;
        Check check;  // the check message of the body's fields and this date
    };
    // These bodies carry the fields their forms require. check reports a missing required field
    // before it looks at dates, so an incomplete body would hide the date message.
    const std::string contact = "contact_type=call&direction=inbound";
    const std::string instrument = "name=N&company_sid=c&instrument_type=safe&status=active";
    const std::string transaction = "contract_sid=c&transaction_type=fee&amount=1";
    // The lambdas that capture by reference use the body strings above, which live as long as this
    // list does.
    const std::vector<DateField> fields = {
        {"contact_date", "Date", [&](auto& d) { return check(kContactForm, contact + d); }},
        {"follow_up_date", "Follow-up Date",
         [&](auto& d) { return check(kContactForm, contact + "&contact_date=2024-01-15" + d); }},
        {"expected_close", "Expected Close Date",
         [](auto& d) {
             return check(kOpportunityForm, "name=o&opportunity_type=x&stage=lead" + d);
         }},
        {"close_date", "Close Date",
         [](auto& d) { return check(kDealForm, "name=d&deal_type=exit" + d); }},
        {"start_date", "Start Date",
         [&](auto& d) { return check(kInstrumentForm, instrument + d); }},
        {"end_date", "End Date", [&](auto& d) { return check(kInstrumentForm, instrument + d); }},
        {"maturity_date", "Maturity Date",
         [&](auto& d) { return check(kInstrumentForm, instrument + d); }},
        {"signed_date", "Signed Date",
         [](auto& d) { return check(kContractForm, "name=c&status=signed" + d); }},
        {"date", "Date", [&](auto& d) { return check(kTransactionForm, transaction + d); }},
        {"start_date", "Start Date",
         [](auto& d) { return check(kProjectForm, "name=p&status=active&priority=high" + d); }},
        {"target_date", "Target Date",
         [](auto& d) { return check(kProjectForm, "name=p&status=active&priority=high" + d); }},
        {"due_date", "Due Date",
         [](auto& d) {
             return check(kMilestoneForm, "name=m&project_sid=p&status=done&priority=low" + d);
         }},
        {"due_date", "Due Date",
         [](auto& d) { return check(kTaskForm, "name=t&status=todo&priority=low" + d); }},
    };
    // The refusals include month 0 and 13, day 0 and 32, and days a given month lacks. 1900 is no
    // leap year, because a century must divide by 400.
    const std::vector<std::string> refused = {"2024-13-45", "2024-02-30", "2023-02-29",
                                              "2024-00-10", "2024-04-31", "2024-01-00",
                                              "1900-02-29", "2024-12-32"};
    // Whole numbers such as 1700000000 and -86400 pass as dates too. A plus in a body decodes to a
    // space and %09 and %0A to tab and newline, so surrounding blanks are allowed, as are
    // one-digit months and days.
    const std::vector<std::string> taken = {"2024-02-29",   "2000-02-29",       "2024-12-31",
                                            "0001-01-01",   "1700000000",       "-86400",
                                            "+2024-02-29+", "%092024-01-31%0A", "+2024-1-5"};
    for (const DateField& field : fields) {
        SCOPED_TRACE(field.key + " (" + field.label + ")");
        for (const std::string& date : refused)
            EXPECT_EQ(field.check("&" + field.key + "=" + date),
                      field.label + " must be a date (YYYY-MM-DD)")
                << date;
        // No message also proves that the body decoded, since check answers an undecodable body
        // with a text of its own.
        for (const std::string& date : taken)
            EXPECT_EQ(field.check("&" + field.key + "=" + date), std::nullopt) << date;
    }
}

}  // namespace
}  // namespace zorv::form_rules_test
