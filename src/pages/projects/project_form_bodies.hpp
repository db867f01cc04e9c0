#pragma once
// The urlencoded bodies that the project, milestone and task forms post, one
// rule table each (pages/form_rules.hpp), rows in declaration order (it
// decides which missing key a refused body names).
//
// What the forms do not carry stays as stored on an update: a project's end
// date, progress, swimlanes and links; a milestone's completion time,
// progress and links; a task's story, estimate, actual hours, dependencies
// and links.

#include "model/enums.hpp"
#include "pages/form_rules.hpp"
#include "store/page_records.hpp"

namespace zorv {

inline constexpr pages::FormRule<ProjectView> kProjectForm[] = {
    pages::required<&ProjectView::name>("name", "Project name is required"),
    pages::plain<&ProjectView::description>("description"),
    pages::enum_word<&ProjectView::status, ProjectStatus::Planning>("status").must_be_posted(),
    pages::enum_word<&ProjectView::priority, Priority::Medium>("priority").must_be_posted(),
    pages::none_when_empty<&ProjectView::company_sid>("company_sid"),
    pages::none_when_empty<&ProjectView::owner_sid>("owner_sid"),
    pages::date<&ProjectView::start_date>("start_date", "Start Date"),
    pages::date<&ProjectView::target_date>("target_date", "Target Date"),
    pages::float_number<&ProjectView::budget>("budget"),
    pages::none_when_empty<&ProjectView::currency>("currency"),
    pages::comma_list<&ProjectView::tags>("tags"),
};

// The project_sid passes the check trimmed but is stored as posted.
inline constexpr pages::FormRule<MilestoneView> kMilestoneForm[] = {
    pages::required<&MilestoneView::name>("name", "Milestone name and project are required"),
    pages::plain<&MilestoneView::description>("description"),
    pages::required_as_posted<&MilestoneView::project_sid>(
        "project_sid", "Milestone name and project are required"),
    pages::none_when_empty<&MilestoneView::owner_sid>("owner_sid"),
    pages::enum_word<&MilestoneView::status, MilestoneStatus::NotStarted>("status")
        .must_be_posted(),
    pages::enum_word<&MilestoneView::priority, Priority::Medium>("priority").must_be_posted(),
    pages::date<&MilestoneView::due_date>("due_date", "Due Date"),
    pages::line_list<&MilestoneView::deliverables>("deliverables"),
    pages::comma_list<&MilestoneView::tags>("tags"),
};

inline constexpr pages::FormRule<TaskView> kTaskForm[] = {
    pages::required<&TaskView::name>("name", "Task name is required"),
    pages::plain<&TaskView::description>("description"),
    pages::none_when_empty<&TaskView::project_sid>("project_sid"),
    pages::none_when_empty<&TaskView::milestone_sid>("milestone_sid"),
    pages::none_when_empty<&TaskView::assignee_sid>("assignee_sid"),
    pages::enum_word<&TaskView::status, TaskStatus::Backlog>("status").must_be_posted(),
    pages::enum_word<&TaskView::priority, TaskPriority::Medium>("priority").must_be_posted(),
    pages::date<&TaskView::due_date>("due_date", "Due Date"),
    pages::float_number<&TaskView::estimated_hours>("estimated_hours"),
    pages::comma_list<&TaskView::tags>("tags"),
};

static_assert(pages::is_well_formed<ProjectView>(kProjectForm));
static_assert(pages::is_well_formed<MilestoneView>(kMilestoneForm));
static_assert(pages::is_well_formed<TaskView>(kTaskForm));

}  // namespace zorv
