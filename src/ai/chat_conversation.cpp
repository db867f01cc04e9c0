/*
 * Resolves the type, tenant and id of a chat request into a conversation with its flows folder,
 * refusing an unknown type before the tenant is looked at, and shapes the answer for a full data
 * disk.
 */
#include "ai/chat_conversation.hpp"

#include <nlohmann/json.hpp>

#include "ai/flow_folder.hpp"
#include "model/entity_type.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/request_context.hpp"
#include "server/tenant_choice.hpp"

namespace zorv {

Expected<ChatConversation, Response> chat_conversation(const RequestContext& ctx,
                                                       const Session& session) {
    const std::string& type = ctx.param("context_type");
    if (record_page_type(type) == EntityType::Unknown)
        return unexpected(json_response(nlohmann::json{{"error", "Record type not found"}}, 404));
    auto tenant = requested_tenant(ctx, session);
    if (!tenant) return unexpected(std::move(tenant.error()));
    // The flows folder starts empty and is filled in next, because it is derived from the tenant
    // stored here.
    ChatConversation conversation{*tenant, type, ctx.param("context_id"), {}};
    conversation.flows_root = tenant_flows_root(ctx.state().flows_dir, conversation.tenant);
    return conversation;
}

Response chat_no_room_answer(std::string refusal) {
    return json_response(nlohmann::json{{"error", std::move(refusal)}}, 507);
}

}  // namespace zorv
