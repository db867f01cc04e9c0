#pragma once
// The AI client: the configuration plus one HTTP client that every provider
// call shares. Each operation tries the enabled models of its purpose in
// ascending priority until one succeeds and otherwise fails with the error
// of the last attempt. Operations block the calling thread while the work
// runs on the client's own provider pool (see provider_pool.hpp); errors are
// plain message texts, never holding a key.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_config.hpp"
#include "ai/chat_wire.hpp"
#include "ai/provider_http.hpp"
#include "ai/provider_pool.hpp"
#include "core/expected.hpp"
#include "server/settings.hpp"

namespace zorv {

// The target of every log line of the client.
inline constexpr std::string_view kAiLogTarget = "zorv_biz_ui::ai::client";

// The answer, or the failure's message text.
using AiResult = Expected<std::string, std::string>;

struct AiClientOptions {
    // For each whole request: connecting, sending and reading the reply.
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
    ProviderPoolSize pool;
    // Where "${NAME}" keys are read, at every call.
    EnvLookup env = process_env;
};

class AiClient {
  public:
    // Fails with "Failed to create HTTP client".
    static Expected<std::shared_ptr<const AiClient>, std::string> create(
        AiConfig config, AiClientOptions options = {});

    const AiConfig& config() const { return config_; }

    // One request to one model's provider: the first choice's content.
    AiResult chat_completion(const ModelConfig& model, const std::vector<PromptMessage>& messages,
                             std::optional<float> temperature,
                             std::optional<std::uint32_t> max_tokens) const;

    // The models of `purpose` in turn until one answers; a WARN line after
    // every failed attempt.
    AiResult chat_with_fallback(std::vector<PromptMessage> messages, ModelPurpose purpose,
                                std::optional<float> temperature,
                                std::optional<std::uint32_t> max_tokens) const;

    // General text chat: purpose text, temperature 0.7, no token limit.
    AiResult text_chat(std::vector<PromptMessage> messages) const;

    // Spoken audio of `text` from the first TTS model that produces it; an
    // absent voice is sent as null.
    Expected<std::string, std::string> text_to_speech(std::string_view text,
                                                      std::optional<std::string> voice) const;

    // For operations written in other files (speech-to-text through
    // http().post_form, a whole assistant turn, ...): the shared HTTP client
    // and the environment keys are read from (see resolve_provider).
    const ProviderHttp& http() const { return *http_; }
    const EnvLookup& env() const { return options_.env; }

    // Runs `work` (answering an Expected<T, std::string>) on the provider
    // pool and waits for it; at once on a pool thread, so operations nest.
    // Fails with kBusyText, without running it, when the pool is full.
    template <class Work>
    auto on_pool(Work&& work) const -> decltype(work()) {
        auto result = pool_->run(std::forward<Work>(work));
        if (!result) return unexpected(std::string(kBusyText));
        return std::move(*result);
    }

    static constexpr std::string_view kBusyText =
        "AI providers are busy with other requests; please try again in a moment";

  private:
    AiClient(AiConfig config, AiClientOptions options, std::shared_ptr<const ProviderHttp> http);

    AiResult chat_completion_now(const ModelConfig& model,
                                 const std::vector<PromptMessage>& messages,
                                 std::optional<float> temperature,
                                 std::optional<std::uint32_t> max_tokens) const;
    AiResult chat_with_fallback_now(const std::vector<PromptMessage>& messages,
                                    ModelPurpose purpose, std::optional<float> temperature,
                                    std::optional<std::uint32_t> max_tokens) const;
    Expected<std::string, std::string> speech_attempt(
        const ModelConfig& model, std::string_view text,
        const std::optional<std::string>& voice) const;

    AiConfig config_;
    AiClientOptions options_;
    std::shared_ptr<const ProviderHttp> http_;
    std::unique_ptr<ProviderPool> pool_;
};

// "401 Unauthorized": the status and its standard reason phrase.
std::string status_text(unsigned status);

// The text with every occurrence of `key` masked, for texts that came from
// a provider (a key of fewer than 8 bytes is left: masking would garble
// ordinary words and such a key is no real secret).
std::string mask_key(std::string text, std::string_view key);

// A provider's error body as an error text quotes it (and so every answer and
// log line that shows the error): `key` masked, then cut to its first
// kQuotedErrorBytes (on a character boundary) followed by kQuotedErrorCut.
inline constexpr std::size_t kQuotedErrorBytes = 1024;
inline constexpr std::string_view kQuotedErrorCut = "... (truncated)";
std::string quoted_error_body(std::string_view body, std::string_view key);

// `Some("voice")` or `None`, as the TTS log lines show the voice.
std::string voice_debug_text(const std::optional<std::string>& voice);

}  // namespace zorv
