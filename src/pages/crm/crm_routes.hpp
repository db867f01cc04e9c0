#pragma once

#include "server/router.hpp"

namespace zorv {

// The routes of the CRM record pages.
void register_crm_routes(Router& router);

}  // namespace zorv
