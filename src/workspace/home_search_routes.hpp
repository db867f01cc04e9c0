#pragma once

#include "server/router.hpp"

namespace zorv {

// The context home page, the search page and the record-link endpoints.
void register_home_search_routes(Router& router);

}  // namespace zorv
