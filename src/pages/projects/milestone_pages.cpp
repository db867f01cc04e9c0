/*
 * Supplies the milestone pages as a constant table of callbacks for the shared record-page code.
 * Separate callbacks load the form's choices, draw the heading, render a list row and build the
 * detail view. The detail callback reads the project, the tasks and the comments from the store,
 * then lays them out as a two-column card with the tasks below it.
 */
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

// Projects and persons are the two kinds of record a posted milestone names, by project_sid and
// owner_sid.
MilestoneSelects load_milestone_selects(SelectLists& lists) {
    return {.projects = lists.all<ProjectView>(), .persons = lists.all<PersonView>()};
}

// The button array may be local because heading_bar returns finished markup and keeps no view of
// it.
Html milestone_heading_bar(const PageLinks& links) {
    const dashboard::Button buttons[] = {
        {"New Milestone", "bi bi-plus-lg", "btn btn-success", links.new_form<MilestoneView>()},
    };
    return heading_bar("bi bi-flag", "Milestones", buttons);
}

// Gives the cells after the ID, in the order of kMilestoneColumns.
Html milestone_cells(const ListRow<MilestoneView>& row) {
    const MilestoneView& milestone = row.record;
    return td(milestone.name) + td(enum_badge(kMilestoneStatusBadges, milestone.status)) +
           td(percent(milestone.progress)) + td(date_or_dash(milestone.due_date));
}

// Without deliverables the list still gets one "-" item, so the surrounding ul is not left empty.
Html deliverable_items(const std::vector<std::string>& deliverables) {
    if (deliverables.empty()) return element("li", Html("-"));
    Html items;
    for (const std::string& deliverable : deliverables) items += element("li", Html(deliverable));
    return items;
}

DetailContent milestone_detail_content(const DetailInputs<MilestoneView>& in) {
    const MilestoneView& milestone = in.record;
    // The project is asked for also when the milestone names none (the store
    // then holds none: "-").
    const auto project =
        read_if_named<ProjectView>(in.store, std::optional(milestone.project_sid), in.context);
    const auto tasks = milestone_tasks(in.store, in.context, milestone.sid);
    // Not const, so that the comments can be moved into the result below; a const value would be
    // copied.
    auto comments = milestone_comments(in.store, in.context, milestone.sid);

    // The label gets an empty value because the deliverables follow as a list of their own,
    // outside the label.
    const Html left = element("p", Html(milestone.description)) + labelled("Deliverables:", {}) +
                      element("ul", deliverable_items(milestone.deliverables));
    const Html right = labelled("Project:", record_link_or_dash(in.links, project)) +
                       labelled("Progress:", Html(percent(milestone.progress))) +
                       progress_bar(milestone.progress) +
                       labelled("Due Date:", Html(date_or_dash(milestone.due_date))) +
                       labelled("Completed Date:", Html(date_or_dash(milestone.completed_date)));
    return {
        .title = "Milestone: " + milestone.name,
        .leading_crumbs = {{"Dashboard", in.links.home()}},
        .last_crumb = milestone.name,
        .card = two_column_card({
            .heading = element("h4", dashboard::with_icon("bi bi-flag", milestone.name)),
            .header_end = enum_badge(kMilestoneStatusBadges, milestone.status),
            .left = left,
            .right = right,
            .footer = source_footer(in),
        }),
        .below_card = {task_subgrid(tasks, in.links)},
        .comments = std::move(comments),
    };
}

constexpr std::string_view kMilestoneColumns[] = {"ID", "Name", "Status", "Progress", "Due Date"};

// There is no extra check function here: the rules of kMilestoneForm already require both the name
// and the project.
constexpr auto kMilestonePages = checked(RecordPages<MilestoneView, MilestoneSelects>{
    .load_selects = &load_milestone_selects,
    .list =
        {
            .title = "Milestones",
            .new_label = "New Milestone",
            .columns = kMilestoneColumns,
            .cells = &milestone_cells,
            .heading_bar = &milestone_heading_bar,
        },
    .detail = &milestone_detail_content,
    .form = kMilestoneForm,
    .render_form = &render_milestone_form,
});

}  // namespace

void register_milestone_routes(Router& router) {
    pages::register_record_pages(router, kMilestonePages);
}

}  // namespace zorv
