// The projects dashboard: counts by status, task completion, the mean
// progress of every project, and three short tables (active projects,
// upcoming milestones, open high-priority tasks). It only reads.

#include "pages/projects/projects_dashboard.hpp"

#include <fmt/format.h>

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "pages/projects/project_fragments.hpp"
#include "pages/projects/projects_routes.hpp"
#include "pages/record_pages.hpp"
#include "store/list_loaders.hpp"
#include "ui/dashboard_cards.hpp"
#include "ui/dashboard_orderings.hpp"
#include "ui/kanban_fragments.hpp"

namespace zorv {

namespace {

using namespace pages;
using dashboard::data_table;
using dashboard::metric_card;

// Limits the rows of each of the three tables, not their badges: with 8 active projects the table
// lists 5 and its badge says 8.
constexpr std::size_t kTableRows = 5;

// Active and InProgress both count as active. The metric card, the pipeline box and the table all
// go by this one test, so their numbers agree.
bool is_active(const ProjectView& p) {
    return p.status == ProjectStatus::Active || p.status == ProjectStatus::InProgress;
}

// Used for both the badge count and the row filter of the high-priority table. Change the
// condition here, not in one of the two places, or the badge and the rows drift apart.
bool is_open_high_priority(const TaskView& t) {
    return (t.priority == TaskPriority::High || t.priority == TaskPriority::Critical) &&
           t.status != TaskStatus::Done && t.status != TaskStatus::Cancelled;
}

// Takes the whole vector, unlike std::count_if, which takes a pair of iterators. An empty vector
// gives 0.
template <class V, class Pred>
std::size_t count_if(const std::vector<V>& records, Pred pred) {
    std::size_t n = 0;
    for (const V& record : records) n += pred(record) ? 1 : 0;
    return n;
}

// Counts the projects whose status is any of those listed. The inner loop returns at the first
// match, so a project adds at most 1 even if a status were listed twice.
std::size_t projects_in(const std::vector<ProjectView>& projects,
                        std::initializer_list<ProjectStatus> statuses) {
    return count_if(projects, [&](const ProjectView& p) {
        for (ProjectStatus s : statuses)
            if (p.status == s) return true;
        return false;
    });
}

std::size_t tasks_in(const std::vector<TaskView>& tasks, TaskStatus status) {
    return count_if(tasks, [&](const TaskView& t) { return t.status == status; });
}

// One box of a pipeline card, with its count already worked out. The text members are views, so
// what they point at has to outlive the rendering; the boxes below use string literals.
struct PipelineBox {
    std::string_view colour;
    std::size_t count;
    std::string_view label;
};

// Draws the boxes in the order given, joined by arrows, in a card half a row wide from the md
// breakpoint up. min_width is in pixels and count_class sets the look of the numbers, which lets
// the two cards differ in size.
Html pipeline_card(std::string_view icon, std::string_view title,
                   std::span<const PipelineBox> boxes, unsigned min_width,
                   std::string_view count_class) {
    Html row;
    bool first = true;
    for (const PipelineBox& box : boxes) {
        // The arrow is added before every box but the first, so five boxes get four arrows. Its
        // classes hide it below the md breakpoint.
        if (!first)
            row += "<i class=\"bi bi-chevron-right text-muted d-none d-md-inline\"></i>\n"_html;
        first = false;
        // The colour is formatted straight into the markup without escaping, so it must be a fixed
        // class name and never a record's text. The label goes through Html instead.
        row += Html::markup(fmt::format(
                   "<div class=\"text-center rounded p-2 {} bg-opacity-25\" style=\"min-width: "
                   "{}px;\">\n",
                   box.colour, min_width)) +
               element("div", Html(std::to_string(box.count)),
                       "class=\"" + std::string(count_class) + "\"") +
               element("div", Html(box.label), "class=\"small text-muted\"") + "\n</div>\n"_html;
    }
    return "<div class=\"col-md-6\">\n<div class=\"card h-100\">\n<div class=\"card-header\">"_html +
           dashboard::with_icon("bi " + std::string(icon), title) +
           "</div>\n<div class=\"card-body d-flex flex-wrap justify-content-center "
           "align-items-center gap-2\">\n"_html +
           row + "</div>\n</div>\n</div>\n"_html;
}

// The limits are inclusive and tested from the top down, so the order of the lines matters: 75
// gives bg-success, 74 gives bg-info, 25 gives bg-warning and 24 gives bg-danger.
std::string_view progress_class(unsigned progress) {
    if (progress >= 75) return "bg-success";
    if (progress >= 50) return "bg-info";
    if (progress >= 25) return "bg-warning";
    return "bg-danger";
}

// The progress is used three times: for the colour class, for the width of the bar and for the
// text in it. Only the name is record text, and it goes through Html.
Html active_project_row(const ProjectView& project, const PageLinks& links) {
    return "<tr>"_html + td(link(links.record<ProjectView>(project.sid), Html(project.name))) +
           td(Html::markup(fmt::format(
               "<div class=\"progress\" style=\"height: 20px;\"><div class=\"progress-bar {}\" "
               "style=\"width: {}%\">{}%</div></div>",
               progress_class(project.progress), project.progress, project.progress))) +
           "</tr>\n"_html;
}

Html task_row(const TaskView& task, const PageLinks& links) {
    return "<tr>"_html + td(link(links.record<TaskView>(task.sid), Html(task.name))) +
           td(enum_badge(kTaskPriorityBadges, task.priority)) + td(enum_word(task.status)) +
           "</tr>\n"_html;
}

// The headings must match the cells of the row functions in number and order: two here for
// active_project_row, three below for task_row.
constexpr std::array<std::string_view, 2> kDashboardProjectColumns = {"Project", "Progress"};
constexpr std::array<std::string_view, 3> kDashboardMilestoneColumns = {"Milestone", "Status",
                                                                        "Due"};
constexpr std::array<std::string_view, 3> kDashboardTaskColumns = {"Task", "Priority", "Status"};

// Loads the three lists one after the other and leaves all counting and layout to
// render_projects_dashboard_body. A failure in any of the lists ends the request before anything
// is rendered.
Response projects_dashboard(RequestContext& ctx) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = request_store(ctx);
    // A list that the record store fails answers 503, not a board of a part.
    const auto projects = records_or_store_failure(load_all_projects(store, context));
    const auto milestones = records_or_store_failure(load_all_milestones(store, context));
    const auto tasks = records_or_store_failure(load_all_tasks(store, context));
    const std::string body = render_projects_dashboard_body(
        PageLinks(ctx.base_path(), context), ctx.base_path(), context, projects, milestones, tasks);
    return Response::html(render_page("Projects Dashboard", user.display_name, body, context,
                                      std::nullopt, std::nullopt, ctx.base_path(),
                                      ctx.script_nonce()));
}

}  // namespace

// Works from the three vectors alone, with no store or request, so the same input gives the same
// page body. The counts are taken first because the metric cards, the pipeline boxes and the table
// badges share them.
std::string render_projects_dashboard_body(const PageLinks& links, std::string_view base_path,
                                           std::string_view context,
                                           const std::vector<ProjectView>& projects,
                                           const std::vector<MilestoneView>& milestones,
                                           const std::vector<TaskView>& tasks) {
    const std::size_t active = count_if(projects, is_active);
    const std::size_t done_tasks = tasks_in(tasks, TaskStatus::Done);
    // The test for an empty list avoids dividing zero by zero. The cast keeps the division from
    // being done in integers, which would drop the fraction: 3 done of 8 tasks gives 37.5, shown
    // as "38%".
    const double completion =
        tasks.empty() ? 0.0 : static_cast<double>(done_tasks) / tasks.size() * 100.0;
    // Over every project, whatever its status.
    double progress_sum = 0.0;
    for (const ProjectView& p : projects) progress_sum += static_cast<double>(p.progress);
    // A plain mean in which every project weighs the same: progress of 20, 45 and 70 adds up to
    // 135 and gives 45. Without projects it is 0.
    const double mean_progress = projects.empty() ? 0.0 : progress_sum / projects.size();
    // Whatever is not Completed counts, so a Missed milestone is included. The row loop further
    // down skips by the same test, and the two have to stay alike.
    const std::size_t upcoming = count_if(
        milestones, [](const MilestoneView& m) { return m.status != MilestoneStatus::Completed; });
    const std::size_t high_priority = count_if(tasks, is_open_high_priority);

    const dashboard::Button buttons[] = {
        {"Kanban", "bi bi-kanban", "btn btn-outline-primary btn-sm",
         links.list<ProjectView>() + "/kanban"},
        {"All Projects", "bi bi-folder", "btn btn-outline-primary btn-sm",
         links.list<ProjectView>()},
    };
    Html body = heading_bar("bi bi-speedometer2", "Projects Dashboard", buttons);

    body += "\n<div class=\"d-flex flex-wrap gap-3 mb-4\">\n"_html;
    body +=
        metric_card({"text-bg-primary", "bi-play-circle", "Active",
                     fmt::format("{} total projects", projects.size()), std::to_string(active)});
    // This card and the next count tasks, while the Active card before them counts projects.
    body += metric_card({"text-bg-info", "bi-hourglass-split", "In Progress",
                         fmt::format("{} total tasks", tasks.size()),
                         std::to_string(tasks_in(tasks, TaskStatus::InProgress))});
    body +=
        metric_card({"text-bg-success", "bi-check-circle", "Completed",
                     fmt::format("{:.0f}% completion", completion), std::to_string(done_tasks)});
    body += metric_card({"text-bg-warning", "bi-graph-up", "Progress", "across active projects",
                         fmt::format("{:.0f}%", mean_progress)});
    body += "</div>\n"_html;

    // Planning also takes in the NotStarted projects. Cancelled has no box, so the boxes can add
    // up to less than the total: 10 projects with one cancelled give 9.
    const PipelineBox project_boxes[] = {
        {"bg-secondary",
         projects_in(projects, {ProjectStatus::Planning, ProjectStatus::NotStarted}), "Planning"},
        {"bg-primary", active, "Active"},
        {"bg-warning", projects_in(projects, {ProjectStatus::OnHold}), "On Hold"},
        {"bg-success", projects_in(projects, {ProjectStatus::Completed}), "Done"},
    };
    // Blocked, Testing, Closed and Cancelled tasks have no box, so these counts need not add up to
    // the number of tasks either.
    const PipelineBox task_boxes[] = {
        {"bg-secondary", tasks_in(tasks, TaskStatus::Backlog), "Backlog"},
        {"bg-info", tasks_in(tasks, TaskStatus::Todo), "Todo"},
        {"bg-primary", tasks_in(tasks, TaskStatus::InProgress), "Active"},
        {"bg-warning", tasks_in(tasks, TaskStatus::Review), "Review"},
        {"bg-success", done_tasks, "Done"},
    };
    body +=
        "<div class=\"row g-3 mb-4\">\n"_html +
        pipeline_card("bi-folder", "Project Status Overview", project_boxes, 70, "fs-4 fw-bold") +
        pipeline_card("bi-check2-square", "Task Pipeline", task_boxes, 60, "fs-5 fw-bold") +
        "</div>\n"_html;

    Html project_rows;
    std::size_t shown = 0;
    for (const ProjectView& p : projects) {
        // The limit is tested before the filter, and skipped projects do not raise shown, so the
        // table gets the first five active projects in the order of the loaded list.
        if (shown == kTableRows) break;
        if (!is_active(p)) continue;
        project_rows += active_project_row(p, links);
        ++shown;
    }
    // Sorting works in place and the parameter is const, so a copy is sorted. It has to happen
    // before the loop: the five-row limit then keeps the first five in due order, not the first
    // five loaded.
    std::vector<MilestoneView> by_due = milestones;
    sort_milestones_by_due(by_due);
    Html milestone_rows;
    // The counter is shared by the three loops. Without this reset, five project rows would make
    // the milestone loop stop at once.
    shown = 0;
    for (const MilestoneView& m : by_due) {
        if (shown == kTableRows) break;
        if (m.status == MilestoneStatus::Completed) continue;
        // The row arrives as a string of finished markup, so it is wrapped as such; passed as
        // text, its tags would be escaped.
        milestone_rows += Html::markup(render_milestone_row(context, base_path, m));
        ++shown;
    }
    Html task_rows;
    shown = 0;
    // Tasks are not sorted here: the rows follow the order of the loaded list.
    for (const TaskView& t : tasks) {
        if (shown == kTableRows) break;
        if (!is_open_high_priority(t)) continue;
        task_rows += task_row(t, links);
        ++shown;
    }
    body += "<div class=\"row g-3\">\n"_html;
    // The badge gets the full count from above and not shown, so it also tells of projects beyond
    // the five rows; the footer link leads to the whole list. The other two tables work the same
    // way.
    body += data_table({.title = "Active Projects",
                        .icon = "bi-folder",
                        .badge_class = "bg-primary",
                        .count = active,
                        .columns = kDashboardProjectColumns,
                        .column_classes = {},
                        .rows = project_rows,
                        .footer_label = "View All Projects",
                        .footer_href = links.list<ProjectView>()});
    body += data_table({.title = "Upcoming Milestones",
                        .icon = "bi-flag",
                        .badge_class = "bg-warning",
                        .count = upcoming,
                        .columns = kDashboardMilestoneColumns,
                        .column_classes = {},
                        .rows = milestone_rows,
                        .footer_label = "View All Milestones",
                        .footer_href = links.list<MilestoneView>()});
    body += data_table({.title = "High Priority Tasks",
                        .icon = "bi-exclamation-triangle",
                        .badge_class = "bg-danger",
                        .count = high_priority,
                        .columns = kDashboardTaskColumns,
                        .column_classes = {},
                        .rows = task_rows,
                        .footer_label = "View All Tasks",
                        .footer_href = links.list<TaskView>()});
    body += "</div>"_html;
    // Moves the text out of body, which must not be used after this.
    return std::move(body).take();
}

void register_projects_dashboard_route(Router& router) {
    router.get("/c/:context/projects/dashboard", projects_dashboard);
}

}  // namespace zorv
