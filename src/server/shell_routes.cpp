#include "server/shell_routes.hpp"

#include "server/router.hpp"
#include "server/service_endpoints.hpp"

namespace zorv {

void register_shell_routes(Router& router) {
    // None of these block: they are answered on the network threads.
    router.get("/health", health, Runs::Inline);
    router.get("/.well-known/zorvservice.json", service_discovery, Runs::Inline);
    router.get("/", root_redirect, Runs::Inline);
    router.get("/api/contexts", list_contexts, Runs::Inline);
}

}  // namespace zorv
