#pragma once
// Small fragments of the project pages: a task's kanban card and a
// milestone's row in the dashboard's upcoming-milestones table.

#include <string>
#include <string_view>

#include "model/enums.hpp"
#include "store/page_records.hpp"

namespace zorv {

// "border-secondary" (lowest, low), "border-info" (medium), "border-warning"
// (high, highest) or "border-danger" (critical).
std::string_view kanban_border_class(TaskPriority priority);

// The coloured badge of a milestone status, as HTML.
std::string milestone_status_badge(MilestoneStatus status);

std::string render_kanban_card(std::string_view context, std::string_view base_path,
                               const TaskView& task);

std::string render_milestone_row(std::string_view context, std::string_view base_path,
                                 const MilestoneView& milestone);

}  // namespace zorv
