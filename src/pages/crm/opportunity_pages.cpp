/*
 * Supplies the opportunity-specific hooks of the record pages and registers them through
 * kOpportunityPages. Besides cells, detail content and select lists, it has a finish hook, which
 * sets the two dates that the form does not carry. For an update that hook depends on the stored
 * record, so the table also asks for the record to be read and makes it a requirement.
 */
#include "pages/crm/opportunity_pages.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "pages/crm/crm_form_bodies.hpp"
#include "pages/record_pages.hpp"
#include "pages/related_grids.hpp"
#include "store/record_dates.hpp"
#include "store/related_records.hpp"
#include "ui/cells.hpp"
#include "ui/crm_forms.hpp"

namespace zorv {

namespace {

using namespace pages;

// These lists match the two links in kOpportunityForm, person_sid and company_sid.
OpportunitySelects load_opportunity_selects(SelectLists& lists) {
    return {.persons = lists.all<PersonView>(), .companies = lists.all<CompanyView>()};
}

// The cells must keep the order of kOpportunityColumns after its ID heading, which has no cell
// here.
Html opportunity_cells(const ListRow<OpportunityView>& row) {
    const OpportunityView& o = row.record;
    return td(o.name) + td(enum_word(o.opportunity_type)) + td(enum_word(o.stage)) +
           td(amount_text(o.amount, o.currency));
}

DetailContent opportunity_detail_content(const DetailInputs<OpportunityView>& in) {
    const OpportunityView& o = in.record;
    // The linked company and person are single reads that may have no sid to follow; the contacts
    // are a search for records that point back at this opportunity.
    const auto company = read_linked<CompanyView>(in.store, o.company_sid, in.context);
    const auto person = read_linked<PersonView>(in.store, o.person_sid, in.context);
    const auto contacts = get_opportunity_contacts(in.store, o.sid, in.context);

    return {
        .title = o.name,
        .heading = "<h2>"_html + Html(o.name) + "</h2>"_html,
        .fields =
            {
                {"Type", enum_word(o.opportunity_type)},
                {"Stage", enum_word(o.stage)},
                {"Company", linked_record(in.links, company)},
                {"Person", linked_record(in.links, person)},
                {"Amount", amount_text(o.amount, o.currency)},
                {"Probability", fmt::format("{}%", unsigned{o.probability.value_or(0)})},
                {"Description", o.description},
            },
        .below_card = {related_grid(kContactsGrid, contacts, in.links)},
    };
}

// The days the record pages set themselves: a create is made today and is not
// closed, whatever its stage; an update keeps the stored creation day, and
// stamps the closing day once when the stage becomes won or lost (kept on
// later edits), clearing it for any other stage.
void finish_opportunity(OpportunityView& o, const PostedForm<OpportunityView>&,
                        const BuildInputs<OpportunityView>& in) {
    // Taken from the request's clock once, so every date set in this call is the same day.
    const std::string today =
        unix_seconds_to_date(static_cast<std::int64_t>(in.clock.unix_seconds()));
    // An empty sid means a create. An opportunity created as Won therefore has no closing day yet;
    // its next update that is still Won or Lost stamps the day of that update.
    if (in.sid.empty()) {
        o.created_date = today;
        o.closed_date = std::nullopt;
        return;
    }
    const OpportunityView* stored = in.stored;
    // The stored day replaces whatever the built record holds. Without a stored record the
    // creation day stays none and is not set to today.
    o.created_date = stored != nullptr ? stored->created_date : std::nullopt;
    const bool closed = o.stage == OpportunityStage::Won || o.stage == OpportunityStage::Lost;
    // Won on day 10 and edited on day 12, it keeps day 10, even if the stage changes to Lost.
    // Moved back to Lead it loses the day, and won again on day 20 it gets day 20.
    if (!closed)
        o.closed_date = std::nullopt;
    else if (stored != nullptr && stored->closed_date)
        o.closed_date = stored->closed_date;
    else
        o.closed_date = today;
}

constexpr std::string_view kOpportunityColumns[] = {"ID", "Name", "Type", "Stage", "Amount"};
// Names the members that finish_opportunity sets. Neither has a row in kOpportunityForm, so a
// further date set there belongs in this array too.
constexpr std::string_view kFinishedMembers[] = {"created_date", "closed_date"};

constexpr auto kOpportunityPages = checked(RecordPages<OpportunityView, OpportunitySelects>{
    .load_selects = &load_opportunity_selects,
    .list =
        {
            .title = "Opportunities",
            .new_label = "New Opportunity",
            .columns = kOpportunityColumns,
            .cells = &opportunity_cells,
            .look = {.bar_margin = "mb-3", .title_class = "mb-0", .new_icon = "bi bi-plus"},
        },
    .detail = &opportunity_detail_content,
    .form = kOpportunityForm,
    .finish = &finish_opportunity,
    .finished_members = kFinishedMembers,
    // Without the stored record the update would lose its creation and closing days.
    .update_reads_stored = true,
    .update_needs_stored = true,
    .render_form = &render_opportunity_form,
});

}  // namespace

void register_opportunity_routes(Router& router) {
    pages::register_record_pages(router, kOpportunityPages);
}

}  // namespace zorv
