/*
 * Renders a task card and a milestone table row as HTML strings. Both build a PageLinks from base
 * path and context, ask it for the record's address under the type's plural, and fill a fixed
 * template through format_html. Colours come from a switch for task priorities and a table for
 * milestone statuses.
 */
#include "ui/kanban_fragments.hpp"

#include "model/entity_type.hpp"
#include "ui/cells.hpp"
#include "ui/markup.hpp"

namespace zorv {

namespace {

// Read by both milestone_status_badge and render_milestone_row, so a status looks the same alone
// and inside a row.
constexpr BadgeRow<MilestoneStatus> kMilestoneBadges[] = {
    {MilestoneStatus::NotStarted, "Not Started", "bg-secondary"},
    {MilestoneStatus::Pending, "Pending", "bg-warning"},
    {MilestoneStatus::InProgress, "In Progress", "bg-primary"},
    {MilestoneStatus::Completed, "Completed", "bg-success"},
    {MilestoneStatus::Missed, "Missed", "bg-danger"},
};

constexpr std::string_view kTasks = entity_type_plural(EntityType::Task);
constexpr std::string_view kMilestones = entity_type_plural(EntityType::Milestone);

}  // namespace

// Has no default label, so a compiler that warns about unhandled enumerators points here when a
// priority is added.
std::string_view kanban_border_class(TaskPriority priority) {
    switch (priority) {
        case TaskPriority::Lowest:
        case TaskPriority::Low:
            return "border-secondary";
        case TaskPriority::Medium:
            return "border-info";
        case TaskPriority::High:
        case TaskPriority::Highest:
            return "border-warning";
        case TaskPriority::Critical:
            return "border-danger";
    }
    // Reached only by a value that matches no case, such as a number cast to TaskPriority.
    return "border-secondary";
}

std::string milestone_status_badge(MilestoneStatus status) {
    return enum_badge(kMilestoneBadges, status).str();
}

std::string render_kanban_card(std::string_view context, std::string_view base_path,
                               const TaskView& task) {
    const PageLinks links(base_path, context);
    return format_html(R"(<div class="card kanban-card mb-2 {}">
    <div class="card-body p-2">
        <a href="{}" class="text-decoration-none"><strong>{}</strong></a>
        <div class="small text-muted mt-1">{}</div>
    </div>
</div>
)",
                       kanban_border_class(task.priority), links.record(kTasks, task.sid),
                       task.name, text_or(task.due_date, "-"))
        .take();
}

std::string render_milestone_row(std::string_view context, std::string_view base_path,
                                 const MilestoneView& milestone) {
    const PageLinks links(base_path, context);
    // The badge goes in as the Html that enum_badge returns, not as a string, so that its tags
    // stay markup.
    return format_html(R"(<tr>
    <td><a href="{}">{}</a></td>
    <td>{}</td>
    <td>{}</td>
</tr>
)",
                       links.record(kMilestones, milestone.sid), milestone.name,
                       enum_badge(kMilestoneBadges, milestone.status),
                       text_or(milestone.due_date, "-"))
        .take();
}

}  // namespace zorv
