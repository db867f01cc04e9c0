#pragma once

namespace zorv {

class Router;

// The application shell's routes: service endpoints, login and logout.
void register_shell_routes(Router& router);

}  // namespace zorv
