#include "app/routes.hpp"

#include "ai/ai_routes.hpp"
#include "ai/chat_routes.hpp"
#include "ai/context_routes.hpp"
#include "ai/speech_routes.hpp"
#include "pages/crm/crm_routes.hpp"
#include "pages/investments/investment_pages.hpp"
#include "pages/projects/projects_routes.hpp"
#include "server/shell_routes.hpp"
#include "ui/shell_page_routes.hpp"
#include "workspace/home_search_routes.hpp"
#include "workspace/tools_routes.hpp"

namespace zorv {

// The route table. Each subsystem registers its own routes through one
// function in its folder, and this table calls them all. To add a subsystem:
//   1. write `void register_<area>_routes(Router& router)` beside its handlers:
//      a record type adds its six pages from its description, e.g.
//      register_record_pages(router, kCompanyPages) (pages/record_pages.hpp),
//      other handlers one by one, e.g. router.del("/api/comments/:comment_id",
//      comment_delete) (workspace/tools_routes.cpp);
//   2. call it below and link its library to zorv_app in CMakeLists.txt.
// Handlers are `Response(RequestContext&)`; they run on the handler threads
// unless registered with Runs::Inline (only for ones that never block).
// Registration order does not matter: literal segments win over parameters.
// The application refuses cross-site state changes before any handler runs
// (server/site_guard.hpp), so handlers need no check of their own.
Router build_router() {
    Router router;
    register_shell_routes(router);
    register_shell_page_routes(router);
    register_crm_routes(router);
    register_tools_routes(router);
    register_ai_routes(router);
    register_home_search_routes(router);
    register_context_routes(router);
    register_chat_routes(router);
    register_projects_area_routes(router);
    register_speech_routes(router);
    register_investment_routes(router);
    return router;
}

}  // namespace zorv
