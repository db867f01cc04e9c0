#include "ui/shell_page_routes.hpp"

#include "server/router.hpp"
#include "ui/bridge_css.hpp"
#include "ui/login.hpp"
#include "ui/store_failure_page.hpp"

namespace zorv {

void register_shell_page_routes(Router& router) {
    // None of these block: they are answered on the network threads.
    router.get("/login", login_page, Runs::Inline);
    router.post("/login", login_submit, Runs::Inline);
    router.get("/logout", logout, Runs::Inline);
    router.get("/zorv-bootstrap-bridge.css", bootstrap_bridge_css, Runs::Inline);
    // Every page that the record store fails is answered by the page shell.
    router.on_store_failure(store_failure_page);
}

}  // namespace zorv
