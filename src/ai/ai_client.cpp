/*
 * Sends chat and speech requests to the configured model providers and returns either the content
 * or an error text. The public calls pass their work through on_pool; inside it, the models
 * configured for a purpose are tried in order until one succeeds, and the last error is returned
 * if none does. Each attempt resolves the provider and its key, posts a JSON body, and sorts the
 * outcome into transport failure, unreadable body, refused status or usable reply. Transport
 * errors and quoted provider messages go through mask_key, so that the key does not reach logs or
 * callers by that way.
 */
#include "ai/ai_client.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/utf8.hpp"
#include "server/stdout_log.hpp"
#include "store/rpc_transport.hpp"

namespace zorv {

namespace {

// The level is tested before formatting, so a suppressed message costs no fmt::format. The
// arguments are still evaluated by the caller, voice_debug_text included.
template <class... Args>
void log_debug(fmt::format_string<Args...> f, Args&&... args) {
    if (log_enabled(LogLevel::Debug, kAiLogTarget))
        log_event(LogLevel::Debug, kAiLogTarget, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace

std::string status_text(unsigned status) {
    return fmt::format("{} {}", status, http_reason_phrase(status));
}

std::string mask_key(std::string text, std::string_view key) {
    constexpr std::size_t kShortestMasked = 8;
    // Masking a very short key would blot out ordinary text. The test also keeps out an empty key,
    // which find matches at every position, so the loop below would grow the text without end.
    if (key.size() < kShortestMasked) return text;
    // The search resumes 3 bytes on, just past the "***" written. With key "abcdefgh", "x abcdefgh
    // y" matches at 2, becomes "x *** y", and the search goes on from 5.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
        text.replace(at, key.size(), "***");
    }
    return text;
}

std::string quoted_error_body(std::string_view body, std::string_view key) {
    // Masks before cutting: a cut through the middle of a key would leave a piece that mask_key no
    // longer recognises.
    std::string text = mask_key(std::string(body), key);
    if (text.size() <= kQuotedErrorBytes) return text;
    std::string cut(cut_on_char_boundary(text, kQuotedErrorBytes));
    // The cut mark is added on top of kQuotedErrorBytes, so a shortened text can be longer than
    // that limit, while one of exactly the limit is returned whole.
    cut += kQuotedErrorCut;
    return cut;
}

// Gives None for no voice and Some("...") for one, so that a missing voice and an empty one look
// different in the log.
std::string voice_debug_text(const std::optional<std::string>& voice) {
    if (!voice) return "None";
    std::string quoted = "Some(\"";
    for (char ch : *voice) {
        auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            quoted += '\\';
            quoted += ch;
        } else if (c < 0x20 || c == 0x7F) {
            quoted += fmt::format("\\u{{{:x}}}", c);
        } else {
            quoted += ch;
        }
    }
    return quoted + "\")";
}

// The pool is built from the member options_, since the parameter has been moved from by then.
// This needs options_ to be declared before pool_ in the class.
AiClient::AiClient(AiConfig config, AiClientOptions options,
                   std::shared_ptr<const ProviderHttp> http)
    : config_(std::move(config)),
      options_(std::move(options)),
      http_(std::move(http)),
      pool_(std::make_unique<ProviderPool>(options_.pool)) {}

Expected<std::shared_ptr<const AiClient>, std::string> AiClient::create(AiConfig config,
                                                                        AiClientOptions options) {
    auto http = ProviderHttp::create(options.timeout);
    if (!http) return unexpected(http.error());
    // Callers may supply their own variable lookup for the provider keys; left unset, it falls
    // back to process_env, so resolve_provider gets a callable one.
    if (!options.env) options.env = process_env;
    return std::shared_ptr<const AiClient>(
        new AiClient(std::move(config), std::move(options), std::move(*http)));
}

AiResult AiClient::chat_completion(const ModelConfig& model,
                                   const std::vector<PromptMessage>& messages,
                                   std::optional<float> temperature,
                                   std::optional<std::uint32_t> max_tokens) const {
    // The job borrows the arguments by reference, so on_pool must not return while the job can
    // still run.
    return on_pool([&] { return chat_completion_now(model, messages, temperature, max_tokens); });
}

AiResult AiClient::chat_with_fallback(std::vector<PromptMessage> messages, ModelPurpose purpose,
                                      std::optional<float> temperature,
                                      std::optional<std::uint32_t> max_tokens) const {
    // One job covers the whole run through the models: chat_with_fallback_now calls
    // chat_completion_now directly rather than chat_completion, so it does not enter on_pool again
    // from inside a job.
    return on_pool(
        [&] { return chat_with_fallback_now(messages, purpose, temperature, max_tokens); });
}

AiResult AiClient::text_chat(std::vector<PromptMessage> messages) const {
    log_info(kAiLogTarget, "text_chat called with {} messages", messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Logs role and length, not the content. This has to come before the call below, which
        // moves the messages away.
        log_debug("Message {}: role={}, content_len={}", i, role_name(messages[i].role),
                  messages[i].content.size());
    }
    AiResult result =
        chat_with_fallback(std::move(messages), ModelPurpose::Text, 0.7f, std::nullopt);
    if (result)
        log_info(kAiLogTarget, "text_chat success: {} chars response", result->size());
    else
        log_error(kAiLogTarget, "text_chat failed: {}", result.error());
    return result;
}

AiResult AiClient::chat_completion_now(const ModelConfig& model,
                                       const std::vector<PromptMessage>& messages,
                                       std::optional<float> temperature,
                                       std::optional<std::uint32_t> max_tokens) const {
    auto resolved = resolve_provider(config_, model, options_.env);
    if (!resolved) return unexpected(std::move(resolved.error()));
    // Refers into resolved, which therefore has to live until the last mask_key call.
    const std::string& key = resolved->key;
    std::string url = endpoint_url(*resolved->provider, "chat/completions");
    auto reply = http_->post_json(
        url, key, chat_request_body(model.model, messages, temperature, max_tokens));
    if (!reply) return unexpected(mask_key(std::move(reply.error()), key));
    // The status may have arrived although the body did not. This comes before the status test
    // because both branches after it decode the body.
    if (reply->body_error) return unexpected(mask_key(std::move(*reply->body_error), key));
    if (!reply->success()) {
        if (auto message = decode_api_error(reply->body))
            return unexpected("API error: " + quoted_error_body(*message, key));
        // A refusal whose body holds no recognisable error message is reported as a decode error,
        // without its status.
        return unexpected(std::string(kDecodeError));
    }
    auto content = decode_chat_reply(reply->body);
    if (!content) return content;
    // The answer is masked as well, in case the provider repeats the key in it.
    return mask_key(std::move(*content), key);
}

AiResult AiClient::chat_with_fallback_now(const std::vector<PromptMessage>& messages,
                                          ModelPurpose purpose, std::optional<float> temperature,
                                          std::optional<std::uint32_t> max_tokens) const {
    auto models = models_for_purpose(config_.models, purpose);
    // Without this test the loop would not run and the caller would get an empty error text.
    if (models.empty())
        return unexpected(
            fmt::format("No models configured for purpose: {}", purpose_word(purpose)));
    std::string last_error;
    for (const ModelConfig* model : models) {
        AiResult attempt = chat_completion_now(*model, messages, temperature, max_tokens);
        // With three models of which the first two fail, two warnings are logged and the third's
        // answer is returned. A missing key or provider counts as a failure like any other and
        // moves on to the next model.
        if (attempt) return attempt;
        log_warn(kAiLogTarget, "Model {} failed: {}, trying next...", model->model,
                 attempt.error());
        last_error = std::move(attempt.error());
    }
    return unexpected(std::move(last_error));
}

Expected<std::string, std::string> AiClient::text_to_speech(
    std::string_view text, std::optional<std::string> voice) const {
    // The return type is spelled out because the returns below have different types, unexpected
    // and Expected, from which none could be deduced.
    return on_pool([&]() -> Expected<std::string, std::string> {
        log_info(kAiLogTarget, "text_to_speech called: text_len={}, voice={}", text.size(),
                 voice_debug_text(voice));
        auto models = models_for_purpose(config_.models, ModelPurpose::Tts);
        if (models.empty()) {
            log_error(kAiLogTarget, "No TTS models configured");
            return unexpected(std::string("No TTS models configured"));
        }
        log_info(kAiLogTarget, "Found {} TTS models to try", models.size());
        std::string last_error;
        for (const ModelConfig* model : models) {
            log_info(kAiLogTarget, "Trying TTS model: {} (provider: {})", model->model,
                     model->provider);
            auto audio = speech_attempt(*model, text, voice);
            if (audio) {
                log_info(kAiLogTarget, "TTS success with model {}: {} bytes", model->model,
                         audio->size());
                return audio;
            }
            log_warn(kAiLogTarget, "TTS model {} failed: {}, trying next...", model->model,
                     audio.error());
            last_error = std::move(audio.error());
        }
        log_error(kAiLogTarget, "All TTS models failed");
        return unexpected(std::move(last_error));
    });
}

Expected<std::string, std::string> AiClient::speech_attempt(
    const ModelConfig& model, std::string_view text,
    const std::optional<std::string>& voice) const {
    auto resolved = resolve_provider(config_, model, options_.env);
    if (!resolved) {
        // A missing key has a line of its own, a missing provider not.
        if (config_.providers.contains(model.provider))
            log_error(kAiLogTarget, "{}", resolved.error());
        return unexpected(std::move(resolved.error()));
    }
    const std::string& key = resolved->key;
    std::string url = endpoint_url(*resolved->provider, "audio/speech");
    log_info(kAiLogTarget, "TTS API call to: {}", url);

    nlohmann::ordered_json body;
    body["model"] = model.model;
    body["input"] = text;
    // A missing voice is sent as JSON null; the field is not left out.
    body["voice"] = voice ? nlohmann::ordered_json(*voice) : nlohmann::ordered_json();
    log_debug("TTS request: model={}, voice={}, input_len={}", model.model, voice_debug_text(voice),
              text.size());

    // With the replace handler, invalid UTF-8 in the text becomes U+FFFD; the default handler
    // would throw from dump.
    auto reply = http_->post_json(
        url, key, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
        kMaxAudioReplyBytes);
    if (!reply) return unexpected(mask_key(std::move(reply.error()), key));
    log_info(kAiLogTarget, "TTS API response status: {}", status_text(reply->status));
    // Unlike in chat_completion_now, the status is tested before body_error, so a refusal is
    // reported with its status even when its body could not be read; the quoted part is then
    // empty.
    if (!reply->success()) {
        std::string body_text = reply->body_error ? "" : utf8_lossy(reply->body);
        std::string error = fmt::format("TTS API error ({}): {}", status_text(reply->status),
                                        quoted_error_body(body_text, key));
        log_error(kAiLogTarget, "{}", error);
        return unexpected(std::move(error));
    }
    if (reply->body_error) return unexpected(mask_key(std::move(*reply->body_error), key));
    log_info(kAiLogTarget, "TTS received {} bytes of audio", reply->body.size());
    // A member of reply is not moved implicitly on return, so the explicit move saves copying the
    // audio.
    return std::move(reply->body);
}

}  // namespace zorv
