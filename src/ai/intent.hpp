#pragma once
// Intent analysis: what a user typing in a record page's chat panel wants,
// asked of the AI providers under a fixed instruction prompt and read back
// strictly as an Intent. Keeps no state, writes nothing, logs nothing.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat_wire.hpp"
#include "core/expected.hpp"

namespace zorv {

class AiClient;

struct Intent {
    std::string action;
    std::optional<std::string> entity_type;
    std::optional<std::string> entity_id;
    nlohmann::json parameters = nlohmann::json::object();
    float confidence = 0;
    std::string summary;
};

// The record on screen, as the chat panel's request describes it.
struct AssistantContext {
    std::string context_type;  // the path's record word, unchecked ("person", "deals")
    std::string context_id;    // the path's id, unchecked
    std::optional<std::string> context_name;
    std::optional<std::string> context_data;
};

// The system message: the record's type and id and, when given, the
// context data, inserted as they are; then the reply format asked for.
std::string intent_system_message(const AssistantContext& context);

// The two messages sent: the system message, then the user's text unchanged.
std::vector<PromptMessage> intent_messages(std::string_view message,
                                           const AssistantContext& context);

// A provider's reply read as one Intent: a JSON object (members of other
// names skipped) or an array of the six values in member order, with only
// JSON whitespace around it. Otherwise "Failed to parse intent response:
// {reader's error} at line {l} column {c} - Raw: {reply}".
Expected<Intent, std::string> parse_intent_reply(std::string_view reply);

// The JSON form the endpoints answer: members sorted by name ("action",
// "confidence", "entity_id", "entity_type", "parameters", "summary"), none as
// null, the confidence widened to double (0.9f as 0.8999999761581421) and
// null when not finite.
nlohmann::json intent_json(const Intent& intent);

// Asks the intent models (temperature 0.1, at most 500 tokens) and, when
// they all fail, the text models; the second failure's text is the error.
// Blocks while the providers answer.
Expected<Intent, std::string> analyze_intent(const AiClient& client, std::string_view message,
                                             const AssistantContext& context);

}  // namespace zorv
