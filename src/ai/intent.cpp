/*
 * Turns a chat message into an Intent by asking an AI model and parsing its JSON reply.
 * analyze_intent drives the steps: it builds the prompt from the record's context, asks one or two
 * groups of models and hands the reply to the parser. The prompt, the field table and the parser
 * describe the same six members, so they must change together. intent_json stands apart and
 * renders a finished Intent for an endpoint.
 */
#include "ai/intent.hpp"

#include <fmt/format.h>

#include <cmath>

#include "ai/ai_client.hpp"
#include "core/strict_json.hpp"

namespace zorv {

namespace {

constexpr float kIntentTemperature = 0.1f;
constexpr std::uint32_t kIntentMaxTokens = 500;

// In member order: a reply given as an array lists them so.
constexpr JsonField kIntentFields[] = {
    {"action", JsonFieldKind::String},
    {"entity_type", JsonFieldKind::OptionalString},
    {"entity_id", JsonFieldKind::OptionalString},
    {"parameters", JsonFieldKind::Object},
    {"confidence", JsonFieldKind::Float32},
    {"summary", JsonFieldKind::String},
};

// A missing text becomes an explicit null, so its member still appears in the output.
nlohmann::json optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

// fmt looks for placeholders in the format string only, so braces inside the inserted values are
// copied as they are. A literal brace added to the prompt itself must be doubled.
std::string intent_system_message(const AssistantContext& context) {
    std::string details;
    // Without context data, `details` stays empty and leaves a blank line in the prompt.
    if (context.context_data) details = "Context details: " + *context.context_data;
    return fmt::format(
        "You are an intent analyzer for a business management system (RedaDod).\n"
        "The user is currently viewing a {} with ID \"{}\".\n"
        "{}\n"
        "\n"
        "Analyze the user's message and determine their intent. Respond with a JSON object "
        "containing:\n"
        "- \"action\": The primary action (e.g., \"add_investment\", \"update_contact\", "
        "\"create_deal\", \"search\", \"ask_question\", \"get_info\")\n"
        "- \"entity_type\": The entity type involved (person, company, deal, opportunity, "
        "contract, instrument, transaction, contact, comment)\n"
        "- \"entity_id\": Specific entity ID if mentioned (null if not)\n"
        "- \"parameters\": Key-value pairs of extracted parameters\n"
        "- \"confidence\": Confidence score from 0.0 to 1.0\n"
        "- \"summary\": One sentence summary of what the user wants\n"
        "\n"
        "Respond ONLY with valid JSON, no other text.",
        context.context_type, context.context_id, details);
}

std::vector<PromptMessage> intent_messages(std::string_view message,
                                           const AssistantContext& context) {
    return {PromptMessage{MessageRole::System, intent_system_message(context)},
            PromptMessage{MessageRole::User, std::string(message)}};
}

Expected<Intent, std::string> parse_intent_reply(std::string_view reply) {
    auto values = read_json_record(reply, "Intent", kIntentFields);
    // The error carries the whole raw reply, and analyze_intent passes it on unchanged.
    if (!values)
        return unexpected(fmt::format("Failed to parse intent response: {} - Raw: {}",
                                      values.error().text(), reply));
    auto& v = *values;
    // The indexes are positions in kIntentFields: v[3] is the parameters, v[4] the confidence.
    // Reordering that table means renumbering these.
    return Intent{.action = v[0].get<std::string>(),
                  .entity_type = optional_string(v[1]),
                  .entity_id = optional_string(v[2]),
                  .parameters = std::move(v[3]),
                  .confidence = static_cast<float>(v[4].get<double>()),
                  .summary = v[5].get<std::string>()};
}

nlohmann::json intent_json(const Intent& intent) {
    // NaN and infinity have no JSON form, so the finite check below puts null in their place.
    const double confidence = static_cast<double>(intent.confidence);
    return nlohmann::json{
        {"action", intent.action},
        {"confidence", std::isfinite(confidence) ? nlohmann::json(confidence) : nullptr},
        {"entity_id", optional_json(intent.entity_id)},
        {"entity_type", optional_json(intent.entity_type)},
        {"parameters", intent.parameters},
        {"summary", intent.summary},
    };
}

Expected<Intent, std::string> analyze_intent(const AiClient& client, std::string_view message,
                                             const AssistantContext& context) {
    // Built once, because both attempts send the same messages.
    const std::vector<PromptMessage> messages = intent_messages(message, context);
    AiResult reply = client.chat_with_fallback(messages, ModelPurpose::Intent, kIntentTemperature,
                                               kIntentMaxTokens);
    // The intent models' failure is not reported: the text models get their turn.
    if (!reply)
        reply = client.chat_with_fallback(messages, ModelPurpose::Text, kIntentTemperature,
                                          kIntentMaxTokens);
    if (!reply) return unexpected(std::move(reply.error()));
    // Only a failed call leads to the text models. A reply that arrives but does not parse is
    // returned as an error, with no second attempt.
    return parse_intent_reply(*reply);
}

}  // namespace zorv
