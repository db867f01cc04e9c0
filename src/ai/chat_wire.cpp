/*
 * Writes the JSON body of a chat completion request and reads the replies. A reply is parsed
 * without exceptions and its whole shape is checked before the first choice's text is taken, so
 * one malformed later choice turns the entire reply into a decode error. Error bodies are read
 * separately and give a message or nothing.
 */
#include "ai/chat_wire.hpp"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

namespace zorv {

using nlohmann::json;

namespace {
struct RoleTexts {
    MessageRole role;
    std::string_view word;
    std::string_view name;
};
constexpr RoleTexts kRoles[] = {
    {MessageRole::System, "system", "System"},
    {MessageRole::User, "user", "User"},
    {MessageRole::Assistant, "assistant", "Assistant"},
};
const RoleTexts& texts_of(MessageRole role) {
    for (const RoleTexts& texts : kRoles)
        if (texts.role == role) return texts;
    // A role missing from the table is treated as User, which must therefore stay at index 1.
    return kRoles[1];
}
}  // namespace

std::string_view role_word(MessageRole role) {
    return texts_of(role).word;
}

std::string_view role_name(MessageRole role) {
    return texts_of(role).name;
}

namespace {

// The double that prints as the float's shortest decimal form: 0.7f is sent
// as 0.7, not as the 0.699999988... that widening it would give.
double shortest_float_value(float value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    double widened = value;
    // If either conversion fails, the plainly widened value is sent instead.
    if (ec != std::errc{}) return widened;
    double parsed = 0;
    auto [parsed_end, parse_ec] = std::from_chars(text, end, parsed);
    return parse_ec == std::errc{} && parsed_end == end ? parsed : widened;
}

bool is_text(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string();
}

// Absent, null or a text.
bool is_optional_text(const json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() || it->is_null() || it->is_string();
}

// Negative numbers and fractions fail the unsigned test, even 3.0; 4294967295 passes and
// 4294967296 does not.
bool is_u32(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_number_unsigned() &&
           it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

bool is_usage(const json& usage) {
    return usage.is_object() && is_u32(usage, "prompt_tokens") &&
           is_u32(usage, "completion_tokens") && is_u32(usage, "total_tokens");
}

bool is_choice(const json& choice) {
    if (!choice.is_object() || !is_u32(choice, "index") ||
        !is_optional_text(choice, "finish_reason"))
        return false;
    auto message = choice.find("message");
    return message != choice.end() && message->is_object() && is_text(*message, "role") &&
           is_optional_text(*message, "content");
}

std::optional<json> parse_object(std::string_view body) {
    // With exceptions off, a syntax error gives a discarded value, which is no object, so broken
    // JSON and a bare array end alike.
    json parsed = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

}  // namespace

std::string chat_request_body(std::string_view model, const std::vector<PromptMessage>& messages,
                              std::optional<float> temperature,
                              std::optional<std::uint32_t> max_tokens) {
    nlohmann::ordered_json body;
    body["model"] = model;
    body["messages"] = nlohmann::ordered_json::array();
    for (const PromptMessage& message : messages) {
        nlohmann::ordered_json item;
        item["role"] = role_word(message.role);
        item["content"] = message.content;
        body["messages"].push_back(std::move(item));
    }
    // Unset options are left out of the body altogether rather than sent as null.
    if (temperature) body["temperature"] = shortest_float_value(*temperature);
    if (max_tokens) body["max_tokens"] = *max_tokens;
    // Invalid UTF-8 in a message becomes the replacement character; the default handler would
    // throw here. The -1 keeps the output on one line.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

Expected<std::string, std::string> decode_chat_reply(std::string_view body) {
    auto reply = parse_object(body);
    if (!reply || !is_text(*reply, "id")) return unexpected(std::string(kDecodeError));
    auto choices = reply->find("choices");
    if (choices == reply->end() || !choices->is_array())
        return unexpected(std::string(kDecodeError));
    for (const json& choice : *choices)
        if (!is_choice(choice)) return unexpected(std::string(kDecodeError));
    // An absent or null "usage" is accepted, but one that is present needs all three counts.
    if (auto usage = reply->find("usage");
        usage != reply->end() && !usage->is_null() && !is_usage(*usage))
        return unexpected(std::string(kDecodeError));

    // Only the first choice counts, by position, whatever its "index" says.
    if (choices->empty()) return unexpected(std::string("No content in response"));
    // The lookup needs no end check, because is_choice has already required a "message" object.
    const json& message = *choices->front().find("message");
    auto content = message.find("content");
    // Null or absent content passes the shape check and is reported here with its own text; an
    // empty string counts as a successful reply.
    if (content == message.end() || !content->is_string())
        return unexpected(std::string("No content in response"));
    return content->get<std::string>();
}

std::optional<std::string> decode_api_error(std::string_view body) {
    auto reply = parse_object(body);
    if (!reply) return std::nullopt;
    auto error = reply->find("error");
    // "type" is only checked for its shape; the message alone is returned.
    if (error == reply->end() || !error->is_object() || !is_text(*error, "message") ||
        !is_optional_text(*error, "type"))
        return std::nullopt;
    return (*error)["message"].get<std::string>();
}

}  // namespace zorv
