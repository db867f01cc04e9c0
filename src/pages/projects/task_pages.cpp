/*
 * Describes the task pages to the shared record-page handlers, which reach the functions here
 * through the constant kTaskPages. For the list, the context's projects are loaded once after the
 * tasks and then handed to the filter bar and to each row, so drawing a row needs no store call.
 * The detail page instead reads the linked project, milestone and assignee one by one. The element
 * ids, the filter values and the rows' data attributes are what the page's filter script works
 * with, so a change to one of them has to be carried through to the others.
 */
#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "pages/projects/project_form_bodies.hpp"
#include "pages/projects/project_fragments.hpp"
#include "pages/projects/projects_routes.hpp"
#include "pages/record_pages.hpp"
#include "store/list_loaders.hpp"
#include "ui/number_format.hpp"
#include "ui/project_forms.hpp"

namespace zorv {

namespace {

using namespace pages;

// The members of a braced initializer are evaluated in written order, so the lists are asked for
// as projects, milestones, persons.
TaskSelects load_task_selects(SelectLists& lists) {
    return {.projects = lists.all<ProjectView>(),
            .milestones = lists.all<MilestoneView>(),
            .persons = lists.all<PersonView>()};
}

// The list shows each task's project by name and filters by project.
struct TaskListExtra {
    // Shared by the project filter's options and by the name lookup of each row.
    std::vector<ProjectView> projects;
};

// A failed load throws, so the list page ends there instead of showing "-" for projects that do
// exist.
TaskListExtra load_task_list_projects(Store& store, std::string_view context) {
    return {load_or_store_failure<ProjectView>(store, context)};
}

// Takes the place of the standard heading and its new button. The kanban address is put together
// by hand from the project list's path, so it has to follow the route that the kanban page
// registers.
Html task_heading_bar(const PageLinks& links) {
    const dashboard::Button buttons[] = {
        {"New Task", "bi bi-plus-lg", "btn btn-success me-2", links.new_form<TaskView>()},
        {"Kanban View", "bi bi-kanban", "btn btn-outline-primary",
         links.list<ProjectView>() + "/kanban"},
    };
    return heading_bar("bi bi-check2-square", "Tasks", buttons);
}

// Returns the attributes without a leading space, since the list handler puts one after "<tr". The
// project goes in as its sid, the same value that the project filter's options carry, and not as
// the name shown in the cell.
std::string task_row_attributes(const ListRow<TaskView, TaskListExtra>& row) {
    const TaskView& task = row.record;
    return format_html("data-status=\"{}\" data-priority=\"{}\" data-project=\"{}\"",
                       enum_word(task.status), enum_word(task.priority),
                       task.project_sid.value_or(""))
        .take();
}

// The name of the first listed project of the task's sid; "-" when none
// matches (the store does not hold it) or the task names none.
std::string project_name(const TaskView& task, const std::vector<ProjectView>& projects) {
    if (!task.project_sid) return "-";
    // A linear search made once per row: 200 tasks against 30 projects cost at most 6,000
    // comparisons and no store call.
    for (const ProjectView& project : projects)
        if (project.sid == *task.project_sid) return project.name;
    return "-";
}

// Gives five cells for the six headers of kTaskColumns, because the list handler writes the ID
// cell itself. Their order must follow the headers after "ID".
Html task_cells(const ListRow<TaskView, TaskListExtra>& row) {
    const TaskView& task = row.record;
    return td(task.name) + td(enum_badge(kTaskStatusBadges, task.status)) +
           td(enum_badge(kTaskPriorityBadges, task.priority)) +
           td(project_name(task, row.extra.projects)) + td(date_or_dash(task.due_date));
}

// (value, text) of a filter's options; the first is "all".
struct FilterOption {
    std::string_view value;
    std::string_view text;
};

// Written by hand, while a row's data-status comes from enum_word. A status added to the enum is
// not offered as a filter until it gets an entry here.
constexpr FilterOption kStatusFilter[] = {
    {"", "All Statuses"},           {"backlog", "Backlog"}, {"todo", "Todo"},
    {"in_progress", "In Progress"}, {"review", "Review"},   {"done", "Done"},
    {"cancelled", "Cancelled"},
};
constexpr FilterOption kPriorityFilter[] = {
    {"", "All Priorities"}, {"low", "Low"},           {"medium", "Medium"},
    {"high", "High"},       {"critical", "Critical"},
};

Html option(std::string_view value, std::string_view text) {
    return element("option", Html(text), attribute("value", value));
}

// The id given here only ties the label to its control. The control arrives already built, so the
// caller must give it the same id. Four of these columns, three units wide each, fill Bootstrap's
// row of twelve.
Html filter_column(std::string_view id, std::string_view label, const Html& control) {
    return "<div class=\"col-md-3\">\n"_html +
           element("label", Html(label), "for=\"" + std::string(id) + "\" class=\"form-label\"") +
           "\n"_html + control + "\n</div>\n"_html;
}

Html filter_select(std::string_view id, std::span<const FilterOption> fixed,
                   const Html& more = {}) {
    Html options;
    for (const FilterOption& o : fixed) options += option(o.value, o.text);
    return element("select", options + more,
                   "id=\"" + std::string(id) + "\" class=\"form-select\"");
}

// The project options come from the loaded projects and not from the tasks, so a project without
// any task is offered too. Each option's value is the project's sid.
Html task_filters(const ListInputs<TaskView, TaskListExtra>& list) {
    Html projects = option("", "All Projects");
    for (const ProjectView& project : list.extra.projects)
        projects += option(project.sid, project.name);
    return "<div class=\"card mb-4\">\n<div class=\"card-body\">\n"
           "<form id=\"taskFilters\" class=\"row g-3\">\n"_html +
           filter_column("filterStatus", "Status", filter_select("filterStatus", kStatusFilter)) +
           filter_column("filterPriority", "Priority",
                         filter_select("filterPriority", kPriorityFilter)) +
           filter_column(
               "filterProject", "Project",
               element("select", projects, "id=\"filterProject\" class=\"form-select\"")) +
           filter_column("filterSearch", "Search",
                         "<input type=\"text\" id=\"filterSearch\" class=\"form-control\" "
                         "placeholder=\"Search tasks...\">"_html) +
           "</form>\n</div>\n</div>"_html;
}

// The shell's task filter script acts on these (ui/assets/task_filters.js).
Html task_count(const ListInputs<TaskView, TaskListExtra>& list) {
    // Counts the tasks as loaded, before any filter is chosen in the browser; an empty list reads
    // "Showing 0 tasks".
    return element("div", Html(fmt::format("Showing {} tasks", list.records.size())),
                   "id=\"taskCount\" class=\"text-muted small\"");
}

// Tests whether a value is present, not whether it is zero: a stored 0 is formatted as a number,
// and only a missing value gives "-".
std::string hours(const std::optional<double>& value) {
    return value ? format_shortest(*value) : std::string("-");
}

// Builds a card of its own, so render_detail_body leaves out the standard heading, ID row and
// field list. The card must therefore bring its own source footer.
DetailContent task_detail_content(const DetailInputs<TaskView>& in) {
    const TaskView& task = in.record;
    // Project, milestone, then assignee, each only when named; one the store
    // does not hold shows "-".
    const auto project = read_if_named<ProjectView>(in.store, task.project_sid, in.context);
    const auto milestone = read_if_named<MilestoneView>(in.store, task.milestone_sid, in.context);
    const auto assignee = read_if_named<PersonView>(in.store, task.assignee_sid, in.context);

    // Estimated Hours shows the hours the form writes.
    const Html right = labelled("Project:", record_link_or_dash(in.links, project)) +
                       labelled("Milestone:", record_link_or_dash(in.links, milestone)) +
                       labelled("Assignee:", record_link_or_dash(in.links, assignee)) +
                       labelled("Due Date:", Html(date_or_dash(task.due_date))) +
                       labelled("Estimated Hours:", Html(hours(task.estimated_hours))) +
                       labelled("Actual Hours:", Html(hours(task.actual_hours)));
    // With the list's own crumb put in between by the mechanism, a task named "Ship" gets the
    // trail Dashboard, Tasks, Ship.
    return {
        .title = "Task: " + task.name,
        .leading_crumbs = {{"Dashboard", in.links.home()}},
        .last_crumb = task.name,
        .card = two_column_card({
            .heading = element("h4", dashboard::with_icon("bi bi-check2-square", task.name)),
            .header_end = enum_badge(kTaskStatusBadges, task.status) + " "_html +
                          enum_badge(kTaskPriorityBadges, task.priority),
            .left = element("p", Html(task.description)) + labelled("Tags:", tag_badges(task.tags)),
            .right = right,
            .footer = source_footer(in),
        }),
    };
}

// The description keeps only a span over this array, so the array needs static storage.
// RecordPages::complete requires "ID" as the first entry.
constexpr std::string_view kTaskColumns[] = {"ID",       "Name",    "Status",
                                             "Priority", "Project", "Due Date"};

// No load, read or save function is given, so the page record's own are used. As
// update_reads_stored stays false, an update passes the names of the members that the form does
// not post to the save, which keeps them from the stored record.
constexpr auto kTaskPages = checked(RecordPages<TaskView, TaskSelects, TaskListExtra>{
    .load_selects = &load_task_selects,
    .list =
        {
            .title = "Tasks",
            .new_label = "New Task",
            .columns = kTaskColumns,
            .cells = &task_cells,
            .row_attributes = &task_row_attributes,
            .before_table = &task_filters,
            .after_table = &task_count,
            .load_extra = &load_task_list_projects,
            .look = {.table_id = "tasksTable"},
            .heading_bar = &task_heading_bar,
        },
    .detail = &task_detail_content,
    .form = kTaskForm,
    .render_form = &render_task_form,
});

}  // namespace

// The registered handlers hold a pointer to kTaskPages, which works because the constant lives as
// long as the program.
void register_task_routes(Router& router) {
    pages::register_record_pages(router, kTaskPages);
}

}  // namespace zorv
