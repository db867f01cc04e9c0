/*
 * Builds the create and edit pages of contracts, instruments and transactions. Each render
 * function takes the given record, or a blank one with only the currency filled in, turns it into
 * rows of fields, and hands those with the kind's fixed wording to form::render_record_form. One
 * field list thus serves both modes, and the presence of params.record tells them apart. The
 * choices for linked records come from params.selects; instruments and contracts among them are
 * labelled by the two public label functions.
 */
#include "ui/investment_forms.hpp"

#include <fmt/core.h>

#include "model/entity_type.hpp"
#include "ui/form_frame.hpp"

namespace zorv {

namespace {

using form::Field;
using form::Option;
using form::or_empty;
using form::Row;

// The plural and the list label come from type_words, which layout.cpp also uses for its
// navigation links, so both follow when a type's words change. The other texts are written out
// here and do not follow.
constexpr form::RecordFormKind kContractForm{
    .plural = type_words(EntityType::Contract).plural,
    .list_label = type_words(EntityType::Contract).title,
    .new_title = "New Contract",
    .edit_title = "Edit Contract",
    .shell_title = "Contract Form",
    .create_label = "Create Contract",
    .update_label = "Update Contract",
};

// The members have to stay in the order form::RecordFormKind declares them, as C++ demands of
// designated initializers.
constexpr form::RecordFormKind kInstrumentForm{
    .plural = type_words(EntityType::Instrument).plural,
    .list_label = type_words(EntityType::Instrument).title,
    .new_title = "New Instrument",
    .edit_title = "Edit Instrument",
    .shell_title = "Instrument Form",
    .create_label = "Create Instrument",
    .update_label = "Update Instrument",
};

constexpr form::RecordFormKind kTransactionForm{
    .plural = type_words(EntityType::Transaction).plural,
    .list_label = type_words(EntityType::Transaction).title,
    .new_title = "New Transaction",
    .edit_title = "Edit Transaction",
    .shell_title = "Transaction Form",
    .create_label = "Create Transaction",
    .update_label = "Update Transaction",
};

// A new investment record starts with the lower-case currency word.
constexpr std::string_view kNewCurrency = "eur";

// The hint is separate from the value: the "eur" that fills a new form comes in through the blank
// record of the render functions, not from here.
Field currency_field(const std::string& currency) {
    return form::text("currency", "Currency", currency).hint("eur");
}

// Takes the value as finished text because it may be empty: contracts and instruments pass an
// absent amount through or_empty, and a new transaction passes an empty string. The label does not
// make the field required; a caller that writes "Amount *" also has to call require().
Field amount_field(std::string_view label, std::string value) {
    return form::number("amount", label, std::move(value), "0.01");
}

// Each inner brace is one Row, with widths counted in Bootstrap's grid of twelve: name and status
// take 6 + 6, the three record selects 4 + 4 + 4. Optional numbers and dates go through or_empty,
// so an absent value shows as an empty input and not as 0. The links are joined with line breaks
// to suit the text area: two links fill two lines, an empty list leaves it empty.
std::vector<Row> contract_fields(const ContractView& contract, const ContractFormParams& params) {
    return {
        {form::text("name", "Name *", contract.name).require().col(6),
         form::select("status", "Status", form::enum_options<ContractStatus>(),
                      std::string(enum_word(contract.status)))
             .col(6)},
        {form::textarea("description", "Description", 3, contract.description)},
        {form::record_select("company_sid", "Company",
                             form::record_options(params.selects.companies), contract.company_sid,
                             "Select company...")
             .col(4),
         form::record_select("person_sid", "Person", form::record_options(params.selects.persons),
                             contract.person_sid, "Select person...")
             .col(4),
         form::record_select(
             "instrument_sid", "Instrument",
             form::record_options(params.selects.instruments, instrument_option_label),
             contract.instrument_sid, "Select instrument...")
             .col(4)},
        {amount_field("Amount", or_empty(contract.amount)).col(4),
         currency_field(contract.currency).col(4),
         form::number("shares", "Shares", or_empty(contract.shares), "").col(4)},
        {form::text("purpose", "Purpose", contract.purpose).col(6),
         form::date("signed_date", "Signed Date", or_empty(contract.signed_date)).col(6)},
        {form::text("fund_sid", "Fund ID", or_empty(contract.fund_sid)).col(6)},
        {form::number("fee_monthly", "Monthly Fee", or_empty(contract.fee_monthly), "0.01").col(6),
         form::number("fee_success", "Success Fee (%)", or_empty(contract.fee_success), "0.01")
             .col(6)},
        {form::textarea("links", "Links (one per line)", 3, form::joined(contract.links, "\n"))
             .hint("https://docs.example.com/term-sheet.pdf\n"
                   "https://docs.example.com/agreement.pdf")},
        {form::tags(contract.tags, "tag1, tag2, tag3")},
    };
}

// The five valuation inputs share one Row although their widths add up to 5 x 4 = 20; Bootstrap
// wraps past twelve, so three stand on the first line and two on the second. The share price takes
// 0.0001 where the other money and percentage inputs take 0.01, and the share counts pass an empty
// text there.
std::vector<Row> instrument_fields(const InstrumentView& instrument,
                                   const InstrumentFormParams& params) {
    return {
        {form::text("name", "Name *", instrument.name).require().col(6),
         form::record_select("company_sid", "Company *",
                             form::record_options(params.selects.companies), instrument.company_sid,
                             "Select company...")
             .require()
             .col(6)},
        {form::select("instrument_type", "Type", form::enum_options<InstrumentType>(),
                      std::string(enum_word(instrument.instrument_type)))
             .col(6),
         form::select("status", "Status", form::enum_options<InstrumentStatus>(),
                      std::string(enum_word(instrument.status)))
             .col(6)},
        {form::textarea("description", "Description", 3, instrument.description)},
        {amount_field("Amount", or_empty(instrument.amount)).col(4),
         currency_field(instrument.currency).col(4),
         form::number("interest", "Interest Rate (%)", or_empty(instrument.interest), "0.01")
             .col(4)},
        {form::date("start_date", "Start Date", or_empty(instrument.start_date)).col(4),
         form::date("end_date", "End Date", or_empty(instrument.end_date)).col(4),
         form::date("maturity_date", "Maturity Date", or_empty(instrument.maturity_date)).col(4)},
        {form::heading("Valuation Details")},
        {form::number("valuation_pre", "Pre-Money Valuation", or_empty(instrument.valuation_pre),
                      "0.01")
             .col(4),
         form::number("valuation_post", "Post-Money Valuation", or_empty(instrument.valuation_post),
                      "0.01")
             .col(4),
         form::number("valuation_cap", "Valuation Cap", or_empty(instrument.valuation_cap), "0.01")
             .col(4),
         form::number("discount", "Discount (%)", or_empty(instrument.discount), "0.01").col(4),
         form::number("share_price", "Share Price", or_empty(instrument.share_price), "0.0001")
             .col(4)},
        {form::heading("Share Details")},
        {form::number("shares_pre", "Shares Pre", or_empty(instrument.shares_pre), "").col(4),
         form::number("shares_post", "Shares Post", or_empty(instrument.shares_post), "").col(4),
         form::number("shares_issued", "Shares Issued", or_empty(instrument.shares_issued), "")
             .col(4)},
        {form::text("repayment", "Repayment Terms", or_empty(instrument.repayment))},
        {form::tags(instrument.tags, "tag1, tag2, tag3")},
    };
}

// `amount` is empty on the new form: a transaction always has an amount,
// so the page record's zero would otherwise show as a value.
std::vector<Row> transaction_fields(const TransactionView& transaction, std::string amount,
                                    const TransactionFormParams& params) {
    // The direction is optional text in the record, not an enum, so its options are spelled out:
    // first the value compared with the record, then the label shown. The lower-case "outbound"
    // must stay the same word as the fallback used below.
    const std::vector<Option> directions = {{"outbound", "Outbound"}, {"inbound", "Inbound"}};
    // The date field is named "date" while the record's member is transaction_date, so code that
    // reads the submitted form has to use the shorter name.
    return {
        {form::record_select("contract_sid", "Contract *",
                             form::record_options(params.selects.contracts, contract_option_label),
                             transaction.contract_sid, "Select contract...")
             .require()
             .col(6),
         form::select("transaction_type", "Type", form::enum_options<TransactionType>(),
                      std::string(enum_word(transaction.transaction_type)))
             .col(6)},
        {amount_field("Amount *", std::move(amount)).require().col(4),
         currency_field(transaction.currency).col(4),
         form::date("date", "Date *", transaction.transaction_date).require().col(4)},
        {form::textarea("description", "Description", 3, transaction.description)},
        {form::text("reference", "Reference", or_empty(transaction.reference))
             .hint("Wire transfer reference")
             .col(6),
         form::text("bank_account", "Bank Account", or_empty(transaction.bank_account)).col(6)},
        // An absent direction counts as outbound; any other text selects neither.
        {form::select("direction", "Direction", directions,
                      transaction.direction.value_or("outbound"))
             .col(6),
         form::checkbox("confirmed", "Confirmed", transaction.confirmed).col(6)},
        {form::tags(transaction.tags, "tag1, tag2, tag3")},
    };
}

}  // namespace

// An empty name gives way to the sid: with sid "i7" and no name the text begins "i7 (" and the
// type word follows.
std::string instrument_option_label(const InstrumentView& instrument) {
    return fmt::format("{} ({})", instrument.name.empty() ? instrument.sid : instrument.name,
                       enum_word(instrument.instrument_type));
}

std::string contract_option_label(const ContractView& contract) {
    // Tests whether an amount is present, not whether it differs from zero, so a contract over 0
    // still shows its amount. Sid "c1" with 2500.5 and "eur" gives "Contract c1 - 2500.5 eur",
    // then the status word in brackets.
    if (contract.amount) {
        return fmt::format("Contract {} - {} {} ({})", contract.sid,
                           format_shortest(*contract.amount), contract.currency,
                           enum_word(contract.status));
    }
    return fmt::format("Contract {} ({})", contract.sid, enum_word(contract.status));
}

std::string render_contract_form(const ContractFormParams& params) {
    // In the blank view the members other than currency keep their defaults, so the status select
    // of a new form starts from the view's default status.
    const ContractView contract =
        params.record.value_or(ContractView{.currency = std::string(kNewCurrency)});
    // form::edit_sid is given params.record and not the local copy: the copy is filled in either
    // mode and can no longer show that no record was passed.
    return form::render_record_form(kContractForm, params, form::edit_sid(params.record),
                                    contract_fields(contract, params));
}

std::string render_instrument_form(const InstrumentFormParams& params) {
    // value_or replaces the whole record or nothing, so an edited instrument whose currency is
    // empty keeps it empty and does not pick up "eur".
    const InstrumentView instrument =
        params.record.value_or(InstrumentView{.currency = std::string(kNewCurrency)});
    return form::render_record_form(kInstrumentForm, params, form::edit_sid(params.record),
                                    instrument_fields(instrument, params));
}

std::string render_transaction_form(const TransactionFormParams& params) {
    const TransactionView transaction =
        params.record.value_or(TransactionView{.currency = std::string(kNewCurrency)});
    // Decided by the presence of the record, not by the amount: an edited transaction over 0 still
    // shows its stored amount.
    std::string amount = params.record ? format_shortest(params.record->amount) : "";
    return form::render_record_form(kTransactionForm, params, form::edit_sid(params.record),
                                    transaction_fields(transaction, std::move(amount), params));
}

}  // namespace zorv
