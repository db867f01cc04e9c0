#pragma once

namespace zorv {

class Router;

// The pages outside the page shell: login and logout, and the theming
// stylesheet every page links.
void register_shell_page_routes(Router& router);

}  // namespace zorv
