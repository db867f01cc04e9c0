#pragma once
// The CRM dashboard of a context, GET /c/:context/crm/dashboard: the figures
// and tables of its persons, companies, opportunities, deals and contacts.

#include "server/router.hpp"

namespace zorv {

void register_crm_dashboard_route(Router& router);

}  // namespace zorv
