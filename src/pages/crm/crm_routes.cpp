#include "pages/crm/crm_routes.hpp"

#include "pages/crm/person_pages.hpp"

namespace zorv {

void register_crm_routes(Router& router) {
    register_person_routes(router);
}

}  // namespace zorv
