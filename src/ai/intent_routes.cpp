#include "ai/intent_routes.hpp"

#include <nlohmann/json.hpp>

#include "ai/assistant_request.hpp"
#include "ai/intent.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/request_context.hpp"

namespace zorv {

Response ai_analyze(RequestContext& ctx) {
    auto request = decode_assistant_request(ctx.request());
    if (!request) return std::move(request.error());
    // Every request has a session (the demo session at least) and none of it
    // is needed here: no record is read.
    const AiClient* client = ctx.state().ai_client.get();
    if (client == nullptr)
        return json_response(nlohmann::json{{"error", "AI not configured"}, {"success", false}});
    AssistantContext context{ctx.param("context_type"), ctx.param("context_id"),
                             std::move(request->context_name), std::move(request->context_data)};
    auto intent = analyze_intent(*client, request->message, context);
    if (!intent)
        return json_response(nlohmann::json{{"error", intent.error()}, {"success", false}});
    return json_response(nlohmann::json{{"intent", intent_json(*intent)}, {"success", true}});
}

}  // namespace zorv
