/*
 * Supplies the deal-specific hooks of the record pages and registers them through kDealPages. List
 * rows are made from the deal alone, while the detail page first reads the linked company and
 * person. The opportunity link is offered as a choice for the form but does not appear among the
 * detail fields.
 */
#include "pages/crm/deal_pages.hpp"

#include <string_view>

#include "pages/crm/crm_form_bodies.hpp"
#include "pages/record_pages.hpp"
#include "ui/cells.hpp"
#include "ui/crm_forms.hpp"

namespace zorv {

namespace {

using namespace pages;

// One list for each link that kDealForm can post: person_sid, company_sid and opportunity_sid.
// They are loaded in the order written.
DealSelects load_deal_selects(SelectLists& lists) {
    return {.persons = lists.all<PersonView>(),
            .companies = lists.all<CompanyView>(),
            .opportunities = lists.all<OpportunityView>()};
}

// Name, Type, Amount and Close Date, in the order of kDealColumns; the leading ID heading has no
// cell here.
Html deal_cells(const ListRow<DealView>& row) {
    const DealView& deal = row.record;
    return td(deal.name) + td(enum_word(deal.deal_type)) +
           td(amount_text(deal.amount, deal.currency)) + td(deal.close_date);
}

DetailContent deal_detail_content(const DetailInputs<DealView>& in) {
    const DealView& deal = in.record;
    // Both sids are none when the form posted them empty, so a deal may have neither link. The
    // company is read before the person.
    const auto company = read_linked<CompanyView>(in.store, deal.company_sid, in.context);
    const auto person = read_linked<PersonView>(in.store, deal.person_sid, in.context);

    return {
        .title = deal.name,
        .heading = "<h2>"_html + Html(deal.name) + "</h2>"_html,
        .fields =
            {
                {"Type", enum_word(deal.deal_type)},
                {"Company", linked_record(in.links, company)},
                {"Person", linked_record(in.links, person)},
                {"Amount", amount_text(deal.amount, deal.currency)},
                {"Close Date", deal.close_date},
                {"Description", deal.description},
            },
    };
}

constexpr std::string_view kDealColumns[] = {"ID", "Name", "Type", "Amount", "Close Date"};

// checked() runs during compilation because the table is constexpr. The second type argument must
// match what load_deal_selects returns.
constexpr auto kDealPages = checked(RecordPages<DealView, DealSelects>{
    .load_selects = &load_deal_selects,
    .list =
        {
            .title = "Deals",
            .new_label = "New Deal",
            .columns = kDealColumns,
            .cells = &deal_cells,
            .look = {.bar_margin = "mb-3", .title_class = "mb-0", .new_icon = "bi bi-plus"},
        },
    .detail = &deal_detail_content,
    // The form carries no instrument, contract or links: an update keeps them
    // as stored, and a stored deal that cannot be read refuses the update
    // (its save reads it first).
    .form = kDealForm,
    .refusal_reads_stored_first = true,
    .render_form = &render_deal_form,
});

}  // namespace

void register_deal_routes(Router& router) {
    pages::register_record_pages(router, kDealPages);
}

}  // namespace zorv
