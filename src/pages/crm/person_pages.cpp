/*
 * Supplies the person-specific hooks of the record pages and registers them through kPersonPages.
 * A list row needs only the person, while the detail page runs seven related-record lookups and
 * turns each result into a grid. The shared grid definitions are reused, some under a title that
 * tells what the person is to those records.
 */
#include "pages/crm/person_pages.hpp"

#include <string_view>
#include <vector>

#include "pages/crm/crm_form_bodies.hpp"
#include "pages/record_pages.hpp"
#include "pages/related_grids.hpp"
#include "store/list_loaders.hpp"
#include "store/related_records.hpp"
#include "ui/cells.hpp"
#include "ui/crm_forms.hpp"

namespace zorv {

namespace {

using namespace pages;

// Companies are the only choices loaded, for company_sid, the one link in kPersonForm.
PersonSelects load_person_selects(SelectLists& lists) {
    return {.companies = lists.all<CompanyView>()};
}

// The cells follow kPersonColumns after ID, which has none here, and the "Types" column holds the
// roles. Only the first email is shown: with two stored, the second appears on the detail page
// alone. The empty check must stay, since front() on an empty vector is undefined.
Html person_cells(const ListRow<PersonView>& row) {
    const PersonView& person = row.record;
    return td(person.name) + td(word_badges(person.roles, "bg-secondary")) +
           td(person.emails.empty() ? std::string() : person.emails.front()) + td(person.country) +
           td(flag_badge(kActiveBadges, person.active));
}

DetailContent person_detail_content(const DetailInputs<PersonView>& in) {
    const PersonView& person = in.record;
    Store& store = in.store;
    // Asked in this order, shown in another.
    const auto contracts = get_person_contracts(store, person.sid, in.context);
    // Each lookup takes the same sid and context and ends before the next begins. None of the
    // results feeds another lookup.
    const auto contacts = get_person_contacts(store, person.sid, in.context);
    const auto opportunities = get_person_opportunities(store, person.sid, in.context);
    const auto deals = get_person_deals(store, person.sid, in.context);
    const auto projects = get_person_projects(store, person.sid, in.context);
    const auto tasks = get_person_tasks(store, person.sid, in.context);
    const auto milestones = get_person_milestones(store, person.sid, in.context);

    // Unlike the list, this joins all emails and phones with ", ", so a person without any gets an
    // empty value. The order of below_card is the order in which the grids are handed over,
    // independent of the lookups above.
    return {
        .title = person.name,
        .heading = "<h2 class=\"mb-0\">"_html + Html(person.name) + " "_html +
                   flag_badge(kActiveBadges, person.active) + "</h2>"_html,
        .fields =
            {
                {"Description", person.description},
                {"Types", word_badges(person.roles, "bg-primary")},
                {"Email", joined(person.emails, ", ")},
                {"Phone", joined(person.phones, ", ")},
                {"Country", person.country},
            },
        .below_card =
            {
                related_grid(kProjectsGrid.titled("Projects (Owner)"), projects, in.links),
                related_grid(kTasksGrid.titled("Tasks (Assigned)"), tasks, in.links),
                related_grid(kMilestonesGrid.titled("Milestones (Owner)"), milestones, in.links),
                related_grid(kContractsGrid, contracts, in.links),
                related_grid(kContactsGrid, contacts, in.links),
                related_grid(kOpportunitiesGrid, opportunities, in.links),
                related_grid(kDealsGrid, deals, in.links),
            },
    };
}

constexpr std::string_view kPersonColumns[] = {"ID", "Name", "Types", "Email", "Country", "Status"};

// Evaluated during compilation, checked() included. The functions are stored as plain pointers, so
// their signatures must fit PersonView and PersonSelects or the table does not compile.
constexpr auto kPersonPages = checked(RecordPages<PersonView, PersonSelects>{
    .load_selects = &load_person_selects,
    .list =
        {
            .title = "Persons",
            .new_label = "New Person",
            .columns = kPersonColumns,
            .cells = &person_cells,
        },
    .detail = &person_detail_content,
    .form = kPersonForm,
    .render_form = &render_person_form,
});

}  // namespace

void register_person_routes(Router& router) {
    pages::register_record_pages(router, kPersonPages);
}

}  // namespace zorv
