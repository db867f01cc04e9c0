#include "ai/ai_routes.hpp"

#include <nlohmann/json.hpp>

#include "ai/ai_client.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/request_context.hpp"
#include "server/router.hpp"
#include "server/sessions.hpp"

namespace zorv {

namespace {

nlohmann::json setup_instructions() {
    nlohmann::json groq = {
        {"env_var", "GROQ_API_KEY"},
        {"features", {"Speech-to-Text (Whisper)", "Text Generation", "Text-to-Speech"}},
        {"name", "Groq"},
        {"url", "https://console.groq.com/keys"},
    };
    nlohmann::json openrouter = {
        {"env_var", "OPENROUTER_API_KEY"},
        {"features", {"Text Morphing", "Various LLM Models"}},
        {"name", "OpenRouter"},
        {"url", "https://openrouter.ai/keys"},
    };
    return {
        {"providers", nlohmann::json::array({groq, openrouter})},
        {"steps",
         {"1. Get API keys from providers",
          "2. Set environment variables before starting the server", "3. Restart the server"}},
    };
}

}  // namespace

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        // A new character starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return std::string(text.substr(0, end));
}

Response ai_status(RequestContext& ctx) {
    (void)current_user(ctx);
    if (ctx.state().ai_enabled) {
        return json_response({{"configured", true},
                              {"message", "AI features are enabled"},
                              {"setup_instructions", nullptr}});
    }
    return json_response(
        {{"configured", false},
         {"message", "AI features are not configured. Voice transcription will not work."},
         {"setup_instructions", setup_instructions()}});
}

Response ai_test(RequestContext& ctx) {
    (void)current_user(ctx);
    const AppState& state = ctx.state();
    if (!state.ai_enabled) {
        return json_response({{"message", "AI is not configured"},
                              {"providers", nlohmann::json::array()},
                              {"success", false}});
    }
    if (!state.ai_client) {
        return json_response({{"message", "AI client not available"},
                              {"providers", nlohmann::json::array()},
                              {"success", false}});
    }
    AiResult answer =
        state.ai_client->text_chat({{MessageRole::User, "Say 'OK' if you can hear me."}});
    if (!answer) {
        return json_response({{"error", answer.error()},
                              {"message", "AI provider test failed: " + answer.error()},
                              {"success", false}});
    }
    return json_response({{"message", "AI provider is reachable"},
                          {"response", first_characters(*answer, 100)},
                          {"success", true}});
}

void register_ai_routes(Router& router) {
    // The status answer needs no provider and is answered on the network
    // threads; the test waits on providers (through the provider pool).
    router.get("/api/ai/status", ai_status, Runs::Inline);
    router.get("/api/ai/test", ai_test);
}

}  // namespace zorv
