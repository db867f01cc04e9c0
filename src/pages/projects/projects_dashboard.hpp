#pragma once
// The body of the projects dashboard, from the context's three lists in
// the record store's order.

#include <string>
#include <string_view>
#include <vector>

#include "store/page_records.hpp"
#include "ui/page_links.hpp"

namespace zorv {

std::string render_projects_dashboard_body(const PageLinks& links, std::string_view base_path,
                                           std::string_view context,
                                           const std::vector<ProjectView>& projects,
                                           const std::vector<MilestoneView>& milestones,
                                           const std::vector<TaskView>& tasks);

}  // namespace zorv
