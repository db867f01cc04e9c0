#pragma once
// Create/edit pages of the project records.

#include <optional>
#include <string>
#include <vector>

#include "store/page_records.hpp"

namespace zorv {

struct ProjectFormParams {
    std::optional<ProjectView> project{};
    std::string context{};
    std::string user_name{};
    std::vector<CompanyView> companies{};
    std::vector<PersonView> persons{};  // owner choices
    std::string base_path{};
    std::optional<std::string> error{};
};

struct MilestoneFormParams {
    std::optional<MilestoneView> milestone{};
    std::string context{};
    std::string user_name{};
    std::vector<ProjectView> projects{};
    std::vector<PersonView> persons{};  // owner choices
    std::string base_path{};
    std::optional<std::string> error{};
};

struct TaskFormParams {
    std::optional<TaskView> task{};
    std::string context{};
    std::string user_name{};
    std::vector<ProjectView> projects{};
    std::vector<MilestoneView> milestones{};  // of every project
    std::vector<PersonView> persons{};        // assignee choices
    std::string base_path{};
    std::optional<std::string> error{};
};

std::string render_project_form(const ProjectFormParams& params);
std::string render_milestone_form(const MilestoneFormParams& params);
std::string render_task_form(const TaskFormParams& params);

}  // namespace zorv
