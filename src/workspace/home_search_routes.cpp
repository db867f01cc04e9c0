/*
 * Binds the URL patterns of the dashboard, the search page and the record links to their handlers.
 */
#include "workspace/home_search_routes.hpp"

#include "workspace/home_page.hpp"
#include "workspace/record_links.hpp"
#include "workspace/search_page.hpp"

namespace zorv {

void register_home_search_routes(Router& router) {
    router.get("/c/:context", context_dashboard);
    // Only the search names a pool and a second handler.
    router.get("/c/:context/search", search_page, Runs::OnSearchPool, search_busy_page);
    router.get("/api/links/:context/:entity_type/:entity_id", links_get);
    router.post("/api/links/:context/:entity_type/:entity_id", links_save);
}

}  // namespace zorv
