/*
 * Gathers the CRM registrations behind one call: the five record page sets, then the dashboard.
 * All of them add to the caller's router, which is passed by reference.
 */
#include "pages/crm/crm_routes.hpp"

#include "pages/crm/company_pages.hpp"
#include "pages/crm/contact_pages.hpp"
#include "pages/crm/crm_dashboard.hpp"
#include "pages/crm/deal_pages.hpp"
#include "pages/crm/opportunity_pages.hpp"
#include "pages/crm/person_pages.hpp"

namespace zorv {

void register_crm_routes(Router& router) {
    register_person_routes(router);
    register_company_routes(router);
    register_contact_routes(router);
    register_opportunity_routes(router);
    register_deal_routes(router);
    register_crm_dashboard_route(router);
}

}  // namespace zorv
