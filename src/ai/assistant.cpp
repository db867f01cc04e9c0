#include "ai/assistant.hpp"

#include <fmt/format.h>

#include "ai/ai_client.hpp"
#include "ai/assistant_request.hpp"
#include "ai/chat_conversation.hpp"
#include "ai/entity_context.hpp"
#include "ai/flow_files.hpp"
#include "model/entity_type.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/request_context.hpp"
#include "server/router.hpp"
#include "server/sessions.hpp"
#include "server/stdout_log.hpp"
#include "server/store_failure.hpp"
#include "store/store.hpp"

namespace zorv {

namespace {

constexpr std::size_t kRelatedSummaries = 5;
constexpr std::size_t kHistoryMessages = 10;

// Written in the declared order of the answer's members, not sorted.
Response assistant_answer(bool success, std::string message, const Intent* intent,
                          const std::vector<std::string>& suggestions) {
    nlohmann::ordered_json body;
    body["success"] = success;
    body["message"] = std::move(message);
    body["intent"] = intent ? nlohmann::ordered_json(intent_json(*intent)) : nullptr;
    body["suggestions"] = suggestions;
    body["needs_clarification"] = false;
    return ordered_json_response(body);
}

Response assistant_failure(std::string message) {
    return assistant_answer(false, std::move(message), nullptr, {});
}

// The record's description for the prompts. The entity context is read also
// when the request brings its own text, and a read the store failed then
// does not matter; without that text it throws StoreFailure on (503), since
// the record would otherwise be described as holding nothing.
std::optional<std::string> described_record(Store& store, std::string_view tenant,
                                            std::string_view type, std::string_view id,
                                            const std::optional<std::string>& request_text) {
    try {
        return assistant_context_data(request_text, build_entity_context(store, tenant, type, id));
    } catch (const StoreFailure&) {
        if (!request_text) throw;
        return request_text;
    }
}

}  // namespace

std::optional<std::string> assistant_context_data(
    const std::optional<std::string>& request_context_data,
    const Expected<nlohmann::json, std::string>& entity_context) {
    if (request_context_data) return request_context_data;
    if (!entity_context) return std::nullopt;
    const nlohmann::json& context = *entity_context;
    std::string data;
    if (auto markdown = context.find("markdown");
        markdown != context.end() && markdown->is_string())
        data = markdown->get<std::string>();
    std::vector<std::string> related;
    if (auto linked = context.find("linked_entities");
        linked != context.end() && linked->is_array()) {
        for (const auto& element : *linked) {
            if (related.size() == kRelatedSummaries) break;
            if (!element.is_object()) continue;
            auto summary = element.find("summary");
            if (summary != element.end() && summary->is_string())
                related.push_back(summary->get<std::string>());
        }
    }
    if (!related.empty()) {
        data += "\n\n## Related:\n";
        for (const auto& summary : related) data += fmt::format("- {}\n", summary);
    }
    return data;
}

std::string assistant_system_prompt(const AssistantContext& context, const Intent* intent) {
    std::string prompt =
        "You are a helpful AI assistant for RedaDod, a business management system.\n"
        "You help users manage their business data including persons, companies, deals, "
        "opportunities, contracts, instruments, and transactions.\n"
        "\n"
        "CURRENT CONTEXT:\n";
    prompt += fmt::format("- The user is viewing: {}\n", context.context_type);
    prompt += fmt::format("- Entity ID: {}\n", context.context_id);
    prompt += context.context_name ? fmt::format("- Entity name: {}\n", *context.context_name)
                                   : std::string("\n");
    prompt += context.context_data ? fmt::format("- Additional info: {}\n", *context.context_data)
                                   : std::string("\n");
    if (intent) {
        prompt += "\nDETECTED INTENT:\n";
        prompt += fmt::format("- Action: {}\n", intent->action);
        prompt += fmt::format("- Summary: {}\n", intent->summary);
        prompt += fmt::format("- Confidence: {}%\n", confidence_percent(intent->confidence));
    }
    prompt +=
        "\n"
        "INSTRUCTIONS:\n"
        "1. Be concise and helpful\n"
        "2. When the user wants to perform an action, explain what will happen and ask for "
        "confirmation if needed\n"
        "3. If you need more information, ask specific questions\n"
        "4. Relate your responses to the current context (the entity being viewed)\n"
        "5. For data entry tasks, guide the user through the required fields\n"
        "6. Be conversational but professional\n"
        "\n"
        "Available entity types: person, company, deal, opportunity, contract, instrument, "
        "transaction, contact, comment\n";
    return prompt;
}

std::vector<std::string> assistant_suggestions(const Intent* intent,
                                               std::string_view context_type) {
    std::vector<std::string> suggestions;
    switch (entity_type_from_exact_word(context_type)) {
        case EntityType::Deal:
            suggestions = {"Update deal status", "Add transaction", "Link to person"};
            break;
        case EntityType::Person:
            suggestions = {"Add a new contact", "View related deals", "Add a comment"};
            break;
        case EntityType::Company:
            suggestions = {"Add investment", "Create new deal", "View instruments"};
            break;
        case EntityType::Opportunity:
            suggestions = {"Convert to deal", "Update stage", "Add contact"};
            break;
        default:
            suggestions = {"Search for entities", "View dashboard"};
    }
    if (intent && (intent->action.find("add") != std::string::npos ||
                   intent->action.find("create") != std::string::npos))
        suggestions.insert(suggestions.begin(), "Proceed with: " + intent->summary);
    return suggestions;
}

std::vector<PromptMessage> history_to_chat_messages(const std::vector<ChatMessageRecord>& history) {
    std::vector<PromptMessage> messages;
    std::size_t first = history.size() > kHistoryMessages ? history.size() - kHistoryMessages : 0;
    for (std::size_t i = first; i < history.size(); ++i) {
        const ChatMessageRecord& record = history[i];
        if (record.message_type == ChatMessageType::Text) {
            messages.push_back(
                {record.user_id == "assistant" ? MessageRole::Assistant : MessageRole::User,
                 record.content});
        } else if (record.transcription) {
            messages.push_back({MessageRole::User, *record.transcription});
        }
    }
    return messages;
}

Response ai_assistant(RequestContext& ctx) {
    auto request = decode_assistant_request(ctx.request());
    if (!request) return std::move(request.error());
    auto conversation = chat_conversation(ctx, current_user(ctx));
    if (!conversation) return std::move(conversation.error());
    const AppState& state = ctx.state();
    if (!state.ai_client) return assistant_failure(std::string(kAssistantNotConfigured));
    const AiClient& client = *state.ai_client;

    const std::string& context_type = conversation->type;
    const std::string& context_id = conversation->id;
    AssistantContext context{context_type, context_id, request->context_name,
                             described_record(*state.store, conversation->tenant, context_type,
                                              context_id, request->context_data)};

    auto analysed = analyze_intent(client, request->message, context);
    const Intent* intent = analysed ? &*analysed : nullptr;

    std::vector<PromptMessage> messages{
        {MessageRole::System, assistant_system_prompt(context, intent)}};
    // No chat history is stored, so none goes between the prompt and the message.
    for (auto& m : history_to_chat_messages({})) messages.push_back(std::move(m));
    messages.push_back({MessageRole::User, request->message});

    constexpr float kTemperature = 0.7f;
    constexpr std::uint32_t kMaxTokens = 1000;
    auto reply =
        client.chat_with_fallback(messages, ModelPurpose::Assistant, kTemperature, kMaxTokens);
    if (!reply)
        reply = client.chat_with_fallback(messages, ModelPurpose::Text, kTemperature, kMaxTokens);
    if (!reply) {
        log_error(kHandlersLogTarget, "Assistant error: {}", reply.error());
        return assistant_failure("Sorry, I encountered an error: " + reply.error());
    }

    auto suggestions = assistant_suggestions(intent, context_type);
    (void)save_chat_message(
        text_chat_message(context_type, context_id, "assistant", "AI Assistant", *reply));
    std::optional<FlowIntentNote> note;
    if (intent) note = FlowIntentNote{intent->summary, intent->confidence};
    auto appended =
        append_chat_exchange(conversation->flows_root, context_type, context_id, request->message,
                             *reply, std::nullopt, note, *state.clock);
    if (!appended)
        log_warn(kHandlersLogTarget, "Failed to append the assistant exchange to its flow: {}",
                 appended.error().message);
    return assistant_answer(true, std::move(*reply), intent, suggestions);
}

void register_assistant_routes(Router& router) {
    // Waits on the record store and on providers (through the provider pool).
    router.post("/api/ai/assistant/:context_type/:context_id", ai_assistant);
}

}  // namespace zorv
