/*
 * Describes the create and edit forms of projects, milestones and tasks as rows of fields and
 * leaves the page around them to form::render_record_form. Each render function takes the record
 * from its params, or a blank one with preset status and priority, and turns it into rows through
 * the matching *_fields function. The rows then go to the frame with the constant that holds the
 * form's titles and labels. Nothing is kept between calls: values come from the record, and the
 * choices of the record selects from params.selects.
 */
#include "ui/project_forms.hpp"

#include "model/entity_type.hpp"
#include "ui/form_frame.hpp"

namespace zorv {

namespace {

using form::Field;
using form::or_empty;
using form::Row;

// The path word and list label come from type_words, so they can't drift from the words the entity
// type has elsewhere; only the form's own titles and button labels are written here.
constexpr form::RecordFormKind kProjectForm{
    .plural = type_words(EntityType::Project).plural,
    .list_label = type_words(EntityType::Project).title,
    .new_title = "New Project",
    .edit_title = "Edit Project",
    .shell_title = {},
    .create_label = "Create Project",
    .update_label = "Update Project",
};

constexpr form::RecordFormKind kMilestoneForm{
    .plural = type_words(EntityType::Milestone).plural,
    .list_label = type_words(EntityType::Milestone).title,
    .new_title = "New Milestone",
    .edit_title = "Edit Milestone",
    .shell_title = {},
    .create_label = "Create Milestone",
    .update_label = "Update Milestone",
};

constexpr form::RecordFormKind kTaskForm{
    .plural = type_words(EntityType::Task).plural,
    .list_label = type_words(EntityType::Task).title,
    .new_title = "New Task",
    .edit_title = "Edit Task",
    .shell_title = {},
    .create_label = "Create Task",
    .update_label = "Update Task",
};

// A select over the options enum_options gives for E, which is deduced from the value. The current
// value is passed as its word from enum_word. Use it only where that default order suits; the
// project status builds its own list.
template <WordEnum E>
Field enum_select(std::string_view name, std::string_view label, E value) {
    return form::select(name, label, form::enum_options<E>(), std::string(enum_word(value)));
}

// The field name is fixed to owner_sid, so only records with an owner can use this; tasks call
// record_select with assignee_sid instead.
Field owner_select(const std::vector<PersonView>& persons,
                   const std::optional<std::string>& owner_sid, std::string_view label) {
    return form::record_select("owner_sid", label, form::record_options(persons), owner_sid,
                               "Select owner...");
}

// Each inner brace group is one row, and the col() widths of a shared row add up to 12, the
// Bootstrap grid's full width: 6 + 6 for status and priority, 4 + 4 + 2 + 2 for dates, budget and
// currency. A project without a currency shows EUR as its value, not just as a hint; a currency
// that is present but empty stays empty, since value_or replaces only a missing one.
std::vector<Row> project_fields(const ProjectView& project, const ProjectFormParams& params) {
    // The form lists not_started second, unlike the enumeration.
    auto statuses = form::enum_options<ProjectStatus>(
        {ProjectStatus::Planning, ProjectStatus::NotStarted, ProjectStatus::Active,
         ProjectStatus::InProgress, ProjectStatus::OnHold, ProjectStatus::Completed,
         ProjectStatus::Cancelled});
    // The status list above is written by hand, so a new ProjectStatus value isn't offered until
    // it is added there.
    return {
        {form::text("name", "Project Name *", project.name).require()},
        {form::textarea("description", "Description", 3, project.description)},
        {form::select("status", "Status", std::move(statuses),
                      std::string(enum_word(project.status)))
             .col(6),
         enum_select("priority", "Priority", project.priority).col(6)},
        {form::record_select("company_sid", "Company",
                             form::record_options(params.selects.companies), project.company_sid,
                             "Select company...")
             .col(6),
         owner_select(params.selects.persons, project.owner_sid, "Project Owner").col(6)},
        {form::date("start_date", "Start Date", or_empty(project.start_date)).col(4),
         form::date("target_date", "Target Date", or_empty(project.target_date)).col(4),
         form::number("budget", "Budget", or_empty(project.budget), "0.01").col(2),
         form::text("currency", "Currency", project.currency.value_or("EUR")).hint("EUR").col(2)},
        {form::tags(project.tags, "tag1, tag2, tag3")},
    };
}

// Unlike a task, a milestone must name its project, hence require() on that select. The
// deliverables are edited as one text, joined with line breaks: "Plan" and "Build" become two
// lines of the text area.
std::vector<Row> milestone_fields(const MilestoneView& milestone,
                                  const MilestoneFormParams& params) {
    return {
        {form::text("name", "Milestone Name *", milestone.name).require()},
        {form::textarea("description", "Description", 3, milestone.description)},
        {form::record_select("project_sid", "Project *",
                             form::record_options(params.selects.projects), milestone.project_sid,
                             "Select project...")
             .require()
             .col(6),
         owner_select(params.selects.persons, milestone.owner_sid, "Owner").col(6)},
        {enum_select("status", "Status", milestone.status).col(4),
         enum_select("priority", "Priority", milestone.priority).col(4),
         form::date("due_date", "Due Date", or_empty(milestone.due_date)).col(4)},
        {form::textarea("deliverables", "Deliverables (one per line)", 4,
                        form::joined(milestone.deliverables, "\n"))
             .hint("Enter each deliverable on a new line")},
        {form::tags(milestone.tags, "tag1, tag2, tag3")},
    };
}

// The milestone choices are everything in params.selects.milestones; they aren't narrowed to the
// project selected beside them.
std::vector<Row> task_fields(const TaskView& task, const TaskFormParams& params) {
    return {
        {form::text("name", "Task Name *", task.name).require()},
        {form::textarea("description", "Description", 3, task.description)},
        {form::record_select("project_sid", "Project",
                             form::record_options(params.selects.projects), task.project_sid,
                             "Select project...")
             .col(4),
         form::record_select("milestone_sid", "Milestone",
                             form::record_options(params.selects.milestones), task.milestone_sid,
                             "Select milestone...")
             .col(4),
         form::record_select("assignee_sid", "Assignee",
                             form::record_options(params.selects.persons), task.assignee_sid,
                             "Select assignee...")
             .col(4)},
        {enum_select("status", "Status", task.status).col(4),
         enum_select("priority", "Priority", task.priority).col(4),
         form::date("due_date", "Due Date", or_empty(task.due_date)).col(4)},
        {form::number("estimated_hours", "Estimated Hours", or_empty(task.estimated_hours), "0.5")
             .col(4)},
        {form::tags(task.tags, "tag1, tag2, tag3")},
    };
}

}  // namespace

std::string render_project_form(const ProjectFormParams& params) {
    // value_or copies the stored record or takes the blank one, so the field code never has to ask
    // which case it is in.
    const ProjectView project = params.record.value_or(
        ProjectView{.status = ProjectStatus::Planning, .priority = Priority::Medium});
    // edit_sid gets the optional from params, not the filled-in copy, because only the optional
    // still tells a new project from a stored one.
    return form::render_record_form(kProjectForm, params, form::edit_sid(params.record),
                                    project_fields(project, params));
}

std::string render_milestone_form(const MilestoneFormParams& params) {
    const MilestoneView milestone = params.record.value_or(
        MilestoneView{.status = MilestoneStatus::NotStarted, .priority = Priority::Medium});
    return form::render_record_form(kMilestoneForm, params, form::edit_sid(params.record),
                                    milestone_fields(milestone, params));
}

std::string render_task_form(const TaskFormParams& params) {
    // Designated initializers must follow the order of declaration, which in TaskView puts
    // priority before status, the reverse of the other two records.
    const TaskView task = params.record.value_or(
        TaskView{.priority = TaskPriority::Medium, .status = TaskStatus::Backlog});
    return form::render_record_form(kTaskForm, params, form::edit_sid(params.record),
                                    task_fields(task, params));
}

}  // namespace zorv
