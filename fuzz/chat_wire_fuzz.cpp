// libFuzzer target of a provider's reply decoders and the request body: any
// body decodes or fails with one of the decoder's own texts; a decoded
// content or error message is the one the JSON text holds. A request body
// built from any texts is JSON whose messages read back as sent (invalid
// UTF-8 as U+FFFD).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat_wire.hpp"
#include "core/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

using nlohmann::json;

json parsed(std::string_view body) {
    return json::parse(body, nullptr, false);
}

void check_reply(std::string_view body) {
    auto content = zorv::decode_chat_reply(body);
    if (!content) {
        FUZZ_CHECK(content.error() == zorv::kDecodeError ||
                   content.error() == "No content in response");
        return;
    }
    const json reply = parsed(body);
    FUZZ_CHECK(reply.is_object() && reply["id"].is_string());
    FUZZ_CHECK(reply["choices"].is_array() && !reply["choices"].empty());
    FUZZ_CHECK(reply["choices"][0]["message"]["content"] == *content);
    FUZZ_CHECK(zorv::is_valid_utf8(*content));
}

void check_api_error(std::string_view body) {
    auto message = zorv::decode_api_error(body);
    if (!message) return;
    const json reply = parsed(body);
    FUZZ_CHECK(reply.is_object() && reply["error"].is_object());
    FUZZ_CHECK(reply["error"]["message"] == *message);
    FUZZ_CHECK(zorv::is_valid_utf8(*message));
}

// The input cut at NUL bytes into messages; roles and options from the bytes.
void check_request_body(std::string_view text) {
    std::vector<zorv::PromptMessage> messages;
    std::size_t start = 0;
    while (start <= text.size() && messages.size() < 8) {
        std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) end = text.size();
        const auto role = static_cast<zorv::MessageRole>(messages.size() % 3);
        messages.push_back({role, std::string(text.substr(start, end - start))});
        start = end + 1;
    }
    std::optional<float> temperature;
    if (text.size() >= 4) {
        float t;
        static_assert(sizeof t == 4);
        std::memcpy(&t, text.data(), 4);
        temperature = t;
    }
    std::optional<std::uint32_t> max_tokens;
    if (!text.empty() && text[0] & 1) max_tokens = static_cast<std::uint32_t>(text.size());

    const std::string body = zorv::chat_request_body("m", messages, temperature, max_tokens);
    const json sent = parsed(body);
    FUZZ_CHECK(sent.is_object() && sent["model"] == "m");
    FUZZ_CHECK(sent["messages"].size() == messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const json& m = sent["messages"][i];
        FUZZ_CHECK(m["role"] == zorv::role_word(messages[i].role));
        if (zorv::is_valid_utf8(messages[i].content))
            FUZZ_CHECK(m["content"] == messages[i].content);
    }
    FUZZ_CHECK(sent.contains("max_tokens") == max_tokens.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_reply(text);
    check_api_error(text);
    check_request_body(text);
    return 0;
}
