#include "ui/kanban_fragments.hpp"

#include <fmt/core.h>

#include "model/entity_type.hpp"
#include "server/html_escape.hpp"

namespace zorv {

namespace {

constexpr std::string_view kTasks = entity_type_plural(EntityType::Task);
constexpr std::string_view kMilestones = entity_type_plural(EntityType::Milestone);

std::string record_href(std::string_view base_path, std::string_view context,
                        std::string_view plural, std::string_view sid) {
    return html_escape(base_path) + "/c/" + html_escape(context) + "/" + std::string(plural) + "/" +
           html_escape(sid);
}

std::string date_or_dash(const std::optional<std::string>& date) {
    return date ? html_escape(*date) : std::string("-");
}

}  // namespace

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
    return "border-secondary";
}

std::string_view milestone_status_badge(MilestoneStatus status) {
    switch (status) {
        case MilestoneStatus::NotStarted:
            return R"(<span class="badge bg-secondary">Not Started</span>)";
        case MilestoneStatus::Pending:
            return R"(<span class="badge bg-warning">Pending</span>)";
        case MilestoneStatus::InProgress:
            return R"(<span class="badge bg-primary">In Progress</span>)";
        case MilestoneStatus::Completed:
            return R"(<span class="badge bg-success">Completed</span>)";
        case MilestoneStatus::Missed:
            return R"(<span class="badge bg-danger">Missed</span>)";
    }
    return R"(<span class="badge bg-secondary">Not Started</span>)";
}

std::string render_kanban_card(std::string_view context, std::string_view base_path,
                               const TaskView& task) {
    return fmt::format(R"(<div class="card kanban-card mb-2 {}">
    <div class="card-body p-2">
        <a href="{}" class="text-decoration-none"><strong>{}</strong></a>
        <div class="small text-muted mt-1">{}</div>
    </div>
</div>
)",
                       kanban_border_class(task.priority),
                       record_href(base_path, context, kTasks, task.sid), html_escape(task.name),
                       date_or_dash(task.due_date));
}

std::string render_milestone_row(std::string_view context, std::string_view base_path,
                                 const MilestoneView& milestone) {
    return fmt::format(R"(<tr>
    <td><a href="{}">{}</a></td>
    <td>{}</td>
    <td>{}</td>
</tr>
)",
                       record_href(base_path, context, kMilestones, milestone.sid),
                       html_escape(milestone.name), milestone_status_badge(milestone.status),
                       date_or_dash(milestone.due_date));
}

}  // namespace zorv
