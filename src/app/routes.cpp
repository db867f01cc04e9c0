#include "app/routes.hpp"

#include "pages/crm/crm_routes.hpp"
#include "pages/investments/investment_pages.hpp"
#include "server/shell_routes.hpp"

namespace zorv {

// The route table. Each subsystem registers its own routes through one
// function in its folder, and this table calls them all. To add a subsystem:
//   1. write `void register_<area>_routes(Router& router)` beside its handlers,
//      e.g. router.get("/c/:context/persons", persons_list) and
//      router.post("/c/:context/persons/new", person_create);
//   2. call it below and link its library to zorv_app in CMakeLists.txt.
// Handlers are `Response(RequestContext&)`; they run on the handler threads
// unless registered with Runs::Inline (only for ones that never block).
// Registration order does not matter: literal segments win over parameters.
Router build_router() {
    Router router;
    register_shell_routes(router);
    register_crm_routes(router);
    register_investment_routes(router);
    return router;
}

}  // namespace zorv
