#pragma once
// The assistant: answers a chat message about the record on screen. It
// describes the record (the request's own context text, or the record's
// entity context), analyses the message's intent, asks the provider under a
// fixed instruction prompt, proposes follow-up suggestions and appends the
// exchange to the context's current flow.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat_messages.hpp"
#include "ai/chat_wire.hpp"
#include "ai/intent.hpp"
#include "core/expected.hpp"
#include "server/http_types.hpp"

namespace zorv {

class RequestContext;
class Router;

// The answer of a not-configured application.
inline constexpr std::string_view kAssistantNotConfigured =
    "AI features are not configured. Please set up API keys.";

// The record description for the prompts: the request's context text when it
// brings one, else the entity context's markdown followed by up to five
// related-record summaries; none when neither is there.
std::optional<std::string> assistant_context_data(
    const std::optional<std::string>& request_context_data,
    const Expected<nlohmann::json, std::string>& entity_context);

// The system prompt: the context block, the intent block (with an intent)
// and the instructions block.
std::string assistant_system_prompt(const AssistantContext& context, const Intent* intent);

// The follow-up suggestions for the context type, led by "Proceed with: ..."
// when the intent's action adds or creates something.
std::vector<std::string> assistant_suggestions(const Intent* intent, std::string_view context_type);

// The last ten stored chat messages as prompt messages.
std::vector<PromptMessage> history_to_chat_messages(const std::vector<ChatMessageRecord>& history);

// POST /api/ai/assistant/:context_type/:context_id. The record is read, and
// the exchange kept in its flow, in the tenant the request names
// (ai/chat_conversation.hpp: 404 for one that is none of the application's,
// and for a type that is no record pages' path word). Without the request's own context text, a
// read of the record that the store failed answers 503 (StoreFailure),
// before any provider is asked or anything is written.
Response ai_assistant(RequestContext& ctx);

void register_assistant_routes(Router& router);

}  // namespace zorv
