/*
 * Each params type joins a record view with the lists its select boxes offer, which the caller
 * loads before calling the matching render function.
 */
#pragma once
// Create/edit pages of the project records.

#include <optional>
#include <string>
#include <vector>

#include "store/page_records.hpp"
#include "ui/form_inputs.hpp"

namespace zorv {

struct ProjectSelects {
    std::vector<CompanyView> companies{};
    std::vector<PersonView> persons{};  // owner choices
};
struct MilestoneSelects {
    std::vector<ProjectView> projects{};
    std::vector<PersonView> persons{};  // owner choices
};
// A task has an assignee where the other two records have an owner, so persons fills assignee_sid
// here.
struct TaskSelects {
    std::vector<ProjectView> projects{};
    std::vector<MilestoneView> milestones{};  // of every project
    std::vector<PersonView> persons{};        // assignee choices
};

using ProjectFormParams = FormInputs<ProjectView, ProjectSelects>;
using MilestoneFormParams = FormInputs<MilestoneView, MilestoneSelects>;
using TaskFormParams = FormInputs<TaskView, TaskSelects>;

// Params without a record give a form preset to Planning and Medium.
std::string render_project_form(const ProjectFormParams& params);
std::string render_milestone_form(const MilestoneFormParams& params);
std::string render_task_form(const TaskFormParams& params);

}  // namespace zorv
