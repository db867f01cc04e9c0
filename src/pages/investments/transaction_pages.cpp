/*
 * Describes the transaction pages as one constant table, kTransactionPages, and hands it to the
 * shared record-page code for registration. The table points at the functions here that load the
 * contract choices, render a list row, build the detail view and check a posted form. A list row
 * is built from the transaction alone, while the detail view also reads the linked contract from
 * the store.
 */
#include <optional>
#include <string>
#include <string_view>

#include "pages/investments/investment_form_bodies.hpp"
#include "pages/investments/investment_pages.hpp"
#include "pages/record_pages.hpp"
#include "ui/cells.hpp"
#include "ui/investment_forms.hpp"

namespace zorv {

namespace {

using namespace pages;

TransactionSelects load_transaction_selects(SelectLists& lists) {
    return {.contracts = lists.all<ContractView>()};
}

// The list names the contract by its sid and reads none.
Html transaction_cells(const ListRow<TransactionView>& row) {
    const TransactionView& transaction = row.record;
    return td(enum_word(transaction.transaction_type)) +
           td(record_link<ContractView>(row.links, transaction.contract_sid,
                                        Html(transaction.contract_sid))) +
           td(shortest_amount_text(transaction.amount, transaction.currency)) +
           td(transaction.transaction_date);
}

// The store is read once, for the contract; the other fields come straight from the transaction.
DetailContent transaction_detail_content(const DetailInputs<TransactionView>& in) {
    const TransactionView& transaction = in.record;
    // Asked for even when the transaction names none (the empty sid).
    const auto contract = read_linked<ContractView>(in.store, transaction.contract_sid, in.context);

    return {
        .title = "Transaction " + transaction.sid,
        .heading = "<h2>Transaction "_html + Html(transaction.sid) + "</h2>"_html,
        .fields =
            {
                {"Type", enum_word(transaction.transaction_type)},
                {"Contract", linked_record_sid(in.links, contract)},
                {"Amount", shortest_amount_text(transaction.amount, transaction.currency)},
                {"Date", transaction.transaction_date},
                {"Description", transaction.description},
                {"Confirmed", transaction.confirmed ? "Yes" : "No"},
            },
    };
}

// The amount is required with the contract and the date, under their one message.
std::optional<std::string> transaction_check(const PostedForm<TransactionView>& form) {
    // A missing amount key becomes the empty string here, so an absent amount and an empty one are
    // refused alike. Returning nullopt means this check has nothing to object to.
    if (is_blank(form.value("amount").value_or(""))) return std::string(kTransactionRequired);
    return std::nullopt;
}

// transaction_cells returns four cells, Type to Date, so the leading ID cell is not its job. Keep
// the other headings in the order of its cells.
constexpr std::string_view kTransactionColumns[] = {"ID", "Type", "Contract", "Amount", "Date"};

// As a constexpr variable the table is built and passed through checked during compilation, not at
// startup.
constexpr auto kTransactionPages = checked(RecordPages<TransactionView, TransactionSelects>{
    // An update that fails says "save" as a create does.
    .words = {.update_failed = "Failed to save transaction: {}"},
    .load_selects = &load_transaction_selects,
    .list =
        {
            .title = "Transactions",
            .new_label = "New Transaction",
            .columns = kTransactionColumns,
            .cells = &transaction_cells,
        },
    .detail = &transaction_detail_content,
    .form = kTransactionForm,
    .check = &transaction_check,
    .edit_reads_record_first = true,
    .render_form = &render_transaction_form,
});

}  // namespace

void register_transaction_routes(Router& router) {
    pages::register_record_pages(router, kTransactionPages);
}

}  // namespace zorv
