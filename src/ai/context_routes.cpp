/*
 * Serves a record's entity context over HTTP, either as plain JSON or with the text a model would
 * be given beside it. Both GET handlers go through one helper, which settles the tenant first,
 * then has the context built, and yields either the JSON or a finished error response. The
 * combined text is made from that JSON alone, so it costs no further store read.
 */
#include "ai/context_routes.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "ai/entity_context.hpp"
#include "ai/intent_routes.hpp"
#include "core/unicode_text.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/request_context.hpp"
#include "server/sessions.hpp"
#include "server/tenant_choice.hpp"

namespace zorv {

namespace {

Response not_found(const std::string& error) {
    return json_response(nlohmann::json{{"error", error}}, 404);
}

// The record's entity context in the tenant the request names, else the
// session's; a refusal is the answer itself.
Expected<nlohmann::json, Response> requested_entity_context(RequestContext& ctx) {
    auto tenant = requested_tenant(ctx, current_user(ctx));
    // The refusal is already a full response and passes through unchanged, before the store is
    // touched.
    if (!tenant) return unexpected(std::move(tenant.error()));
    auto context = build_entity_context(*ctx.state().store, *tenant, ctx.param("entity_type"),
                                        ctx.param("entity_id"));
    if (!context) return unexpected(not_found(context.error()));
    return std::move(*context);
}

// "person" -> "Person": the first character by its full Unicode upper case.
std::string upper_first(std::string_view text) {
    std::string result;
    bool first = true;
    // Walking by code point keeps a multi-byte first character whole, and appending to a new
    // string lets its upper case take a different number of bytes. Empty text stays empty.
    for_each_code_point(text, [&](std::int32_t, std::string_view bytes) {
        result += first ? to_upper_unicode(bytes) : std::string(bytes);
        first = false;
    });
    return result;
}

std::vector<std::string> debug_linked_sections(const nlohmann::json& entity_context) {
    std::vector<std::string> sections;
    for (const LinkedMarkdown& linked : linked_markdowns(entity_context))
        sections.push_back(
            fmt::format("### {} {}\n\n{}", upper_first(linked.type), linked.id, linked.markdown));
    return sections;
}

}  // namespace

std::string full_ai_context(const nlohmann::json& entity_context) {
    std::string markdown = json_text_member(entity_context, "markdown");
    std::vector<std::string> sections = debug_linked_sections(entity_context);
    // Without this return, a record with no linked markdown would end in a "Related Entities"
    // heading with nothing under it.
    if (sections.empty()) return markdown;
    return fmt::format("{}\n\n---\n\n## Related Entities\n\n{}", markdown,
                       fmt::join(sections, "\n\n---\n\n"));
}

Response entity_context_api(RequestContext& ctx) {
    auto context = requested_entity_context(ctx);
    if (!context) return std::move(context.error());
    return json_response(*context);
}

Response debug_context(RequestContext& ctx) {
    auto context = requested_entity_context(ctx);
    if (!context) return std::move(context.error());
    // Built before the body below, which moves the context away.
    std::string full = full_ai_context(*context);
    nlohmann::json body = {{"chat_count", 0},
                           {"chat_history", nlohmann::json::array()},
                           {"entity_context", std::move(*context)},
                           {"entity_id", ctx.param("entity_id")},
                           {"entity_type", ctx.param("entity_type")},
                           {"full_ai_context", std::move(full)}};
    return json_response(body);
}

void register_context_routes(Router& router) {
    // The names after the colons are the keys the handlers pass to ctx.param, so the two must
    // change together.
    router.get("/api/context/:entity_type/:entity_id", entity_context_api);
    router.get("/api/debug/:entity_type/:entity_id", debug_context);
    router.post("/api/ai/analyze/:context_type/:context_id", ai_analyze);
}

}  // namespace zorv
