/*
 * Registers the investment pages by passing one router to the four registration functions in turn.
 */
#include "pages/investments/investment_dashboards.hpp"
#include "pages/investments/investment_pages.hpp"

namespace zorv {

void register_investment_routes(Router& router) {
    register_instrument_routes(router);
    register_contract_routes(router);
    register_transaction_routes(router);
    register_investment_dashboard_routes(router);
}

}  // namespace zorv
