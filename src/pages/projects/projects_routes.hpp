#pragma once
// The project pages: projects, milestones and tasks on the record-page
// mechanism (list, detail, new form, create, edit form, update), the kanban
// board and the projects dashboard.

#include "server/router.hpp"

namespace zorv {

// Every route of the projects area: the project, milestone and task pages,
// the kanban board and the projects dashboard.
void register_projects_area_routes(Router& router);

void register_project_record_routes(Router& router);     // /c/:context/projects
void register_milestone_routes(Router& router);          // /c/:context/milestones
void register_task_routes(Router& router);               // /c/:context/tasks
void register_kanban_route(Router& router);              // /c/:context/projects/kanban
void register_projects_dashboard_route(Router& router);  // /c/:context/projects/dashboard

}  // namespace zorv
