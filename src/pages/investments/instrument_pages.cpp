/*
 * Describes the instrument pages to the shared record-page code through the table
 * kInstrumentPages, which register_instrument_routes passes to register_record_pages. List cells
 * are built from the row alone, while the detail content reads the linked company, the contracts
 * and the comments from the store. Transactions hang on contracts and not on instruments, so the
 * detail content reaches them through the contracts it has just read.
 */
#include <string_view>
#include <vector>

#include "pages/investments/investment_form_bodies.hpp"
#include "pages/investments/investment_pages.hpp"
#include "pages/record_pages.hpp"
#include "pages/related_grids.hpp"
#include "store/related_records.hpp"
#include "ui/cells.hpp"
#include "ui/investment_forms.hpp"

namespace zorv {

namespace {

using namespace pages;

InstrumentSelects load_instrument_selects(SelectLists& lists) {
    return {.companies = lists.all<CompanyView>()};
}

// The list names the company by its sid and reads none.
Html instrument_cells(const ListRow<InstrumentView>& row) {
    const InstrumentView& instrument = row.record;
    // Four cells for the titles after "ID" in kInstrumentColumns, in the same order. A title added
    // there needs its cell here at the same position.
    return td(enum_word(instrument.instrument_type)) +
           td(record_link<CompanyView>(row.links, instrument.company_sid,
                                       Html(instrument.company_sid))) +
           td(amount_text(instrument.amount, instrument.currency)) +
           td(enum_word(instrument.status));
}

DetailContent instrument_detail_content(const DetailInputs<InstrumentView>& in) {
    const InstrumentView& instrument = in.record;
    // An instrument's company_sid is a plain string, not an optional as in a contract, so
    // sid_if_any adapts it for read_linked.
    const auto company =
        read_linked<CompanyView>(in.store, sid_if_any(instrument.company_sid), in.context);
    const auto contracts = instrument_contracts(in.store, in.context, instrument.sid);
    auto comments = instrument_comments(in.store, in.context, instrument.sid);
    // The transactions of every contract, contract by contract.
    std::vector<TransactionView> transactions;
    // One store query runs for each contract. If contract A has T1 and T2 and contract B has T3,
    // the grid gets T1, T2, T3; nothing here sorts them by date across contracts. Without
    // contracts the list stays empty.
    for (const ContractView& contract : contracts) {
        auto more = contract_transactions(in.store, in.context, contract.sid);
        transactions.insert(transactions.end(), more.begin(), more.end());
    }

    // The word serves both the heading and the Type field, so the two agree.
    const std::string_view type = enum_word(instrument.instrument_type);
    return {
        // The name is shown on no page but the form.
        .title = instrument.sid,
        .heading = "<h2>"_html + Html(instrument.sid) + " - "_html + Html(type) + "</h2>"_html,
        .fields =
            {
                {"Type", type},
                {"Company", linked_record(in.links, company)},
                {"Amount", amount_text(instrument.amount, instrument.currency)},
                {"Status", enum_word(instrument.status)},
                {"Description", instrument.description},
            },
        .below_card =
            {
                related_grid(kContractsGrid, contracts, in.links),
                related_grid(kTransactionsGrid, transactions, in.links),
            },
        .comments = std::move(comments),
    };
}

constexpr std::string_view kInstrumentColumns[] = {"ID", "Type", "Company", "Amount", "Status"};

// The columns, cells and form rules named here belong together; checked runs on the finished table
// at compile time, because the variable is constexpr.
constexpr auto kInstrumentPages = checked(RecordPages<InstrumentView, InstrumentSelects>{
    // An update that fails says "save" as a create does.
    .words = {.update_failed = "Failed to save instrument: {}"},
    .load_selects = &load_instrument_selects,
    .list =
        {
            .title = "Instruments",
            .new_label = "New Instrument",
            .columns = kInstrumentColumns,
            .cells = &instrument_cells,
        },
    .detail = &instrument_detail_content,
    .form = kInstrumentForm,
    .edit_reads_record_first = true,
    .render_form = &render_instrument_form,
});

}  // namespace

void register_instrument_routes(Router& router) {
    pages::register_record_pages(router, kInstrumentPages);
}

}  // namespace zorv
