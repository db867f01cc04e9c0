#pragma once

namespace zorv {

class Router;

// The application shell's routes: the service endpoints.
void register_shell_routes(Router& router);

}  // namespace zorv
