#pragma once
// The routes of the context tools: comments, the source editor and the admin
// user pages.

namespace zorv {

class Router;

void register_tools_routes(Router& router);

}  // namespace zorv
