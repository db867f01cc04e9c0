#pragma once
// The urlencoded bodies that the three investment record forms post, one
// rule table each (pages/form_rules.hpp): a row per posted key, in
// declaration order (it decides which missing key a refused body names).
//
// Every member of the three page records has a row, so an update writes the
// record from the form alone: an optional field posted empty clears it.
// Numbers that do not read (NaN and the infinities among them) are none,
// except the transaction's amount, which refuses the form; dates that are
// not YYYY-MM-DD refuse the form. The currency is "eur" only when the body
// has no currency key at all.

#include "model/enums.hpp"
#include "pages/form_rules.hpp"
#include "store/page_records.hpp"

namespace zorv {

inline constexpr std::string_view kInstrumentRequired = "Name and Company are required";
inline constexpr std::string_view kTransactionRequired = "Contract, Amount, and Date are required";

inline constexpr pages::FormRule<InstrumentView> kInstrumentForm[] = {
    pages::required_as_posted<&InstrumentView::name>("name", kInstrumentRequired),
    pages::plain<&InstrumentView::description>("description"),
    pages::required_as_posted<&InstrumentView::company_sid>("company_sid", kInstrumentRequired),
    pages::enum_word<&InstrumentView::instrument_type, InstrumentType::Loan>("instrument_type")
        .must_be_posted(),
    pages::float_number<&InstrumentView::amount>("amount"),
    pages::eur_when_absent<&InstrumentView::currency>("currency"),
    pages::float_number<&InstrumentView::interest>("interest"),
    pages::date<&InstrumentView::start_date>("start_date", "Start Date"),
    pages::date<&InstrumentView::end_date>("end_date", "End Date"),
    pages::date<&InstrumentView::maturity_date>("maturity_date", "Maturity Date"),
    pages::float_number<&InstrumentView::valuation_pre>("valuation_pre"),
    pages::float_number<&InstrumentView::valuation_post>("valuation_post"),
    pages::float_number<&InstrumentView::valuation_cap>("valuation_cap"),
    pages::float_number<&InstrumentView::discount>("discount"),
    pages::unsigned_number<&InstrumentView::shares_pre>("shares_pre"),
    pages::unsigned_number<&InstrumentView::shares_post>("shares_post"),
    pages::unsigned_number<&InstrumentView::shares_issued>("shares_issued"),
    pages::float_number<&InstrumentView::share_price>("share_price"),
    pages::none_when_empty<&InstrumentView::repayment>("repayment"),
    pages::enum_word<&InstrumentView::status, InstrumentStatus::Draft>("status").must_be_posted(),
    pages::comma_list<&InstrumentView::tags>("tags"),
};

inline constexpr pages::FormRule<ContractView> kContractForm[] = {
    pages::required_as_posted<&ContractView::name>("name", "Name is required"),
    pages::plain<&ContractView::description>("description"),
    pages::none_when_empty<&ContractView::company_sid>("company_sid"),
    pages::none_when_empty<&ContractView::person_sid>("person_sid"),
    pages::none_when_empty<&ContractView::fund_sid>("fund_sid"),
    pages::none_when_empty<&ContractView::instrument_sid>("instrument_sid"),
    pages::float_number<&ContractView::amount>("amount"),
    pages::eur_when_absent<&ContractView::currency>("currency"),
    pages::unsigned_number<&ContractView::shares>("shares"),
    pages::plain<&ContractView::purpose>("purpose"),
    pages::date<&ContractView::signed_date>("signed_date", "Signed Date"),
    pages::line_list<&ContractView::links>("links"),
    pages::float_number<&ContractView::fee_monthly>("fee_monthly"),
    pages::float_number<&ContractView::fee_success>("fee_success"),
    pages::enum_word<&ContractView::status, ContractStatus::Draft>("status").must_be_posted(),
    pages::comma_list<&ContractView::tags>("tags"),
};

// The amount's blank check is the transaction pages' own (one message for
// the three required fields); the row refuses an amount that does not read.
inline constexpr pages::FormRule<TransactionView> kTransactionForm[] = {
    pages::required_as_posted<&TransactionView::contract_sid>("contract_sid", kTransactionRequired),
    pages::enum_word<&TransactionView::transaction_type, TransactionType::Investment>(
        "transaction_type")
        .must_be_posted(),
    pages::float_number<&TransactionView::amount>("amount").must_be_posted().invalid(
        "Invalid amount"),
    pages::eur_when_absent<&TransactionView::currency>("currency"),
    pages::required_date<&TransactionView::transaction_date>("date", kTransactionRequired, "Date")
        .into("transaction_date"),
    pages::plain<&TransactionView::description>("description"),
    pages::none_when_empty<&TransactionView::reference>("reference"),
    pages::none_when_empty<&TransactionView::bank_account>("bank_account"),
    pages::none_when_empty<&TransactionView::direction>("direction"),
    pages::presence<&TransactionView::confirmed>("confirmed"),
    pages::comma_list<&TransactionView::tags>("tags"),
};

static_assert(pages::is_well_formed<InstrumentView>(kInstrumentForm));
static_assert(pages::is_well_formed<ContractView>(kContractForm));
static_assert(pages::is_well_formed<TransactionView>(kTransactionForm));

}  // namespace zorv
