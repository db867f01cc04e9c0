#pragma once
// What travels to and from a provider's chat-completions endpoint: the
// request body, and the strict decoding of its replies. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace zorv {

enum class MessageRole { System, User, Assistant };

// "system", "user", "assistant": the word in requests.
std::string_view role_word(MessageRole role);
// "System", "User", "Assistant": the name in log lines.
std::string_view role_name(MessageRole role);

struct PromptMessage {
    MessageRole role = MessageRole::User;
    std::string content;
};

// The JSON text sent to "{base}/chat/completions": "model", "messages" and,
// only when given, "temperature" (in the float's shortest form) and
// "max_tokens". Invalid UTF-8 in a text is sent as U+FFFD.
std::string chat_request_body(std::string_view model, const std::vector<PromptMessage>& messages,
                              std::optional<float> temperature,
                              std::optional<std::uint32_t> max_tokens);

// The decoder's one error text, whatever was wrong with the body.
inline constexpr std::string_view kDecodeError = "error decoding response body";

// The content of the first choice of a 2xx reply. Errors: kDecodeError for
// a body that is not a complete chat-completion reply, "No content in
// response" when there is no first choice or its content is absent or null.
Expected<std::string, std::string> decode_chat_reply(std::string_view body);

// The "message" of an error reply's {"error": {"message": ...}}, or nullopt.
std::optional<std::string> decode_api_error(std::string_view body);

}  // namespace zorv
