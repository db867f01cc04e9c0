#include "pages/crm/crm_dashboard.hpp"

#include "pages/record_pages.hpp"
#include "ui/crm_dashboard.hpp"

namespace zorv {

namespace {

// The five lists one after the other; a list that the record store fails
// answers 503 (server/store_failure.hpp) rather than figures of a part.
Response crm_dashboard(RequestContext& ctx) {
    const Session user = current_user(ctx);
    const std::string& context = ctx.param("context");
    Store& store = request_store(ctx);
    CrmDashboardParams params{
        .context = context,
        .user_name = user.display_name,
        .persons = pages::load_or_store_failure<PersonView>(store, context),
        .companies = pages::load_or_store_failure<CompanyView>(store, context),
        .opportunities = pages::load_or_store_failure<OpportunityView>(store, context),
        .deals = pages::load_or_store_failure<DealView>(store, context),
        .contacts = pages::load_or_store_failure<ContactView>(store, context),
        .base_path = std::string(ctx.base_path()),
        .script_nonce = ctx.script_nonce(),
    };
    return Response::html(render_crm_dashboard(params));
}

}  // namespace

void register_crm_dashboard_route(Router& router) {
    router.get("/c/:context/crm/dashboard", &crm_dashboard);
}

}  // namespace zorv
