/*
 * Defines the project list, detail and form pages through a constant table of callbacks, which the
 * shared record-page code turns into routes. List rows need nothing but the project itself. The
 * detail view makes four further lookups, for the company, the owner, the milestones and the
 * tasks, and shows the last two as sub-grids under the card. The badge tables and small HTML
 * pieces come from the fragments shared with the milestone pages.
 */
#include <array>
#include <string_view>
#include <vector>

#include "pages/projects/project_form_bodies.hpp"
#include "pages/projects/project_fragments.hpp"
#include "pages/projects/projects_routes.hpp"
#include "pages/record_pages.hpp"
#include "store/list_loaders.hpp"
#include "store/related_records.hpp"
#include "ui/project_forms.hpp"

namespace zorv {

namespace {

using namespace pages;

// Companies and persons are the choices for the form's company_sid and owner_sid.
ProjectSelects load_project_selects(SelectLists& lists) {
    return {.companies = lists.all<CompanyView>(), .persons = lists.all<PersonView>()};
}

// The kanban address is put together by hand from the list link, so it must agree with the path
// given in register_kanban_route.
Html project_heading_bar(const PageLinks& links) {
    const dashboard::Button buttons[] = {
        {"New Project", "bi bi-plus-lg", "btn btn-success me-2", links.new_form<ProjectView>()},
        {"Kanban View", "bi bi-kanban", "btn btn-primary", links.list<ProjectView>() + "/kanban"},
    };
    return heading_bar("bi bi-folder", "Projects", buttons);
}

// Gives the cells after the ID, in the order of kProjectColumns. The date is end_date, which
// kProjectForm has no rule for; the form posts target_date instead.
Html project_cells(const ListRow<ProjectView>& row) {
    const ProjectView& project = row.record;
    return td(project.name) + td(enum_badge(kProjectStatusBadges, project.status)) +
           td(enum_badge(kPriorityBadges, project.priority)) + td(percent(project.progress)) +
           td(date_or_dash(project.end_date));
}

// The milestone counterpart of task_subgrid: rows keep the order of the vector, and the heading
// count is the vector's size, so every milestone passed in is both shown and counted. The cells
// must stay in the order of kHeaders.
Html milestone_subgrid(const std::vector<MilestoneView>& milestones, const PageLinks& links) {
    static constexpr std::array<std::string_view, 4> kHeaders = {"Name", "Status", "Due Date",
                                                                 "Progress"};
    Html rows;
    for (const MilestoneView& milestone : milestones) {
        if (!rows.empty()) rows += "\n"_html;
        rows += element("tr",
                        td(link(links.record<MilestoneView>(milestone.sid), Html(milestone.name))) +
                            td(enum_word(milestone.status)) + td(date_or_dash(milestone.due_date)) +
                            td(percent(milestone.progress)));
    }
    return subgrid("bi bi-flag", "Milestones", kHeaders, rows, milestones.size());
}

DetailContent project_detail_content(const DetailInputs<ProjectView>& in) {
    const ProjectView& project = in.record;
    // The company, then the owner; one the store does not hold shows "-".
    const auto company = read_if_named<CompanyView>(in.store, project.company_sid, in.context);
    // A project without an owner costs no read here, as read_if_named reads nothing without a sid;
    // the card then shows "-".
    const auto owner = read_if_named<PersonView>(in.store, project.owner_sid, in.context);
    const auto milestones = project_milestones(in.store, in.context, project.sid);
    const auto tasks = project_tasks(in.store, in.context, project.sid);

    // The currency plays a part only when there is a budget; without one the card shows a plain
    // "-" and no currency.
    const Html budget =
        project.budget ? Html(amount_text(project.budget, project.currency)) : Html("-");
    const Html right =
        labelled("Progress:", Html(percent(project.progress))) + progress_bar(project.progress) +
        labelled("Company:", record_link_or_dash(in.links, company)) +
        labelled("Owner:", record_link_or_dash(in.links, owner)) +
        labelled("Start Date:", Html(date_or_dash(project.start_date))) +
        labelled("End Date:", Html(date_or_dash(project.end_date))) + labelled("Budget:", budget);
    // The sub-grids appear in the order given in below_card, milestones before tasks. Both get the
    // same links object, so their rows lead to pages of the same context.
    return {
        .title = "Project: " + project.name,
        .leading_crumbs = {{"Dashboard", in.links.home()}},
        .last_crumb = project.name,
        .card = two_column_card({
            .heading = element("h4", dashboard::with_icon("bi bi-folder", project.name)),
            .header_end = enum_badge(kProjectStatusBadges, project.status) + " "_html +
                          enum_badge(kPriorityBadges, project.priority),
            .left = element("p", Html(project.description)) +
                    labelled("Tags:", tag_badges(project.tags)),
            .right = right,
            .footer = source_footer(in),
        }),
        .below_card = {milestone_subgrid(milestones, in.links), task_subgrid(tasks, in.links)},
    };
}

constexpr std::string_view kProjectColumns[] = {"ID",       "Name",     "Status",
                                                "Priority", "Progress", "End Date"};

// The functions named here are called later, per request, so they take what they need as arguments
// and hold no state between calls.
constexpr auto kProjectPages = checked(RecordPages<ProjectView, ProjectSelects>{
    .load_selects = &load_project_selects,
    .list =
        {
            .title = "Projects",
            .new_label = "New Project",
            .columns = kProjectColumns,
            .cells = &project_cells,
            .heading_bar = &project_heading_bar,
        },
    .detail = &project_detail_content,
    .form = kProjectForm,
    .render_form = &render_project_form,
});

}  // namespace

void register_project_record_routes(Router& router) {
    pages::register_record_pages(router, kProjectPages);
}

}  // namespace zorv
