/*
 * Fills one router with the projects area's routes, leaving the details to each page group's
 * registration function.
 */
#include "pages/projects/projects_routes.hpp"

namespace zorv {

void register_projects_area_routes(Router& router) {
    register_project_record_routes(router);
    register_milestone_routes(router);
    register_task_routes(router);
    register_kanban_route(router);
    register_projects_dashboard_route(router);
}

}  // namespace zorv
