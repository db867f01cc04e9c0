/*
 * Settles which tenant context a request reads in, testing each name against the application's
 * contexts.
 */
#include "server/tenant_choice.hpp"

#include "server/app_state.hpp"
#include "server/request_context.hpp"
#include "server/sessions.hpp"

namespace zorv {

std::string session_tenant(const AppState& state, const Session& session) {
    return state.is_context(session.context) ? session.context : state.default_context;
}

Expected<std::string, Response> requested_tenant(const RequestContext& ctx,
                                                 const Session& session) {
    const AppState& state = ctx.state();
    // Only a missing parameter falls back to the session; an unknown name is refused, not replaced
    // by the default.
    auto named = ctx.query("context");
    if (!named) return session_tenant(state, session);
    if (!state.is_context(*named)) return unexpected(Response::text("Context not found", 404));
    return *std::move(named);
}

}  // namespace zorv
