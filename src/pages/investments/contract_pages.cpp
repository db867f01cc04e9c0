/*
 * Describes the contract pages to the shared record-page code. The functions here turn contract
 * data into select options, list cells and detail content, and kContractPages binds them to the
 * form rules and the form renderer. register_contract_routes passes that table to
 * register_record_pages, which calls back into these functions. They keep no state between calls;
 * what the detail content needs is read from the store passed in.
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

ContractSelects load_contract_selects(SelectLists& lists) {
    return {.companies = lists.all<CompanyView>(),
            .persons = lists.all<PersonView>(),
            .instruments = lists.all<InstrumentView>()};
}

// The list shows the description; the name is shown only in the form.
Html contract_cells(const ListRow<ContractView>& row) {
    // Three cells stand against four titles in kContractColumns: the ID cell is not made here. The
    // order must stay that of Description, Amount, Status.
    const ContractView& contract = row.record;
    return td(contract.description) + td(amount_text(contract.amount, contract.currency)) +
           td(enum_word(contract.status));
}

// One item a stored link, one a line; only web and mail addresses are links.
Html contract_links(const std::vector<std::string>& links) {
    // Two links give two li elements with one newline between them; an empty vector gives a ul
    // with no items.
    Html items;
    for (const std::string& url : links) {
        if (!items.empty()) items += "\n"_html;
        items += element("li", outside_link(url));
    }
    return element("ul", items);
}

DetailContent contract_detail_content(const DetailInputs<ContractView>& in) {
    const ContractView& contract = in.record;
    // Linked records are found by the sids that the contract stores, the related lists below by
    // the contract's own sid.
    const auto person = read_linked<PersonView>(in.store, contract.person_sid, in.context);
    const auto company = read_linked<CompanyView>(in.store, contract.company_sid, in.context);
    const auto instrument =
        read_linked<InstrumentView>(in.store, contract.instrument_sid, in.context);
    const auto transactions = contract_transactions(in.store, in.context, contract.sid);
    const auto contacts = contract_contacts(in.store, in.context, contract.sid);
    // Not const, so that std::move below can move it into the result; from a const object it would
    // copy.
    auto comments = contract_comments(in.store, in.context, contract.sid);

    return {
        .title = "Contract " + contract.sid,
        .heading = "<h2>Contract "_html + Html(contract.sid) + "</h2>"_html,
        .fields =
            {
                {"Person", linked_record(in.links, person)},
                {"Company", linked_record(in.links, company)},
                {"Instrument", linked_record_sid(in.links, instrument)},
                {"Amount", amount_text(contract.amount, contract.currency)},
                {"Status", enum_word(contract.status)},
                {"Description", contract.description},
                {"Links", contract_links(contract.links)},
            },
        .below_card =
            {
                related_grid(kTransactionsGrid, transactions, in.links),
                related_grid(kContactsGrid, contacts, in.links),
            },
        .comments = std::move(comments),
    };
}

constexpr std::string_view kContractColumns[] = {"ID", "Description", "Amount", "Status"};

// Being constexpr, the table goes through checked at compile time. Designated initializers must
// follow the order in which the members are declared.
constexpr auto kContractPages = checked(RecordPages<ContractView, ContractSelects>{
    // An update that fails says "save" as a create does.
    .words = {.update_failed = "Failed to save contract: {}"},
    .load_selects = &load_contract_selects,
    .list =
        {
            .title = "Contracts",
            .new_label = "New Contract",
            .columns = kContractColumns,
            .cells = &contract_cells,
        },
    .detail = &contract_detail_content,
    .form = kContractForm,
    .edit_reads_record_first = true,
    .render_form = &render_contract_form,
});

}  // namespace

void register_contract_routes(Router& router) {
    pages::register_record_pages(router, kContractPages);
}

}  // namespace zorv
