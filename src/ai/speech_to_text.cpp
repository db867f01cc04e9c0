/*
 * Turns one recording into text by trying the configured models one after another until one
 * succeeds. speech_to_text picks the models and runs the loop on the client's pool; for each model
 * transcribe_with resolves provider and key, posts the form from transcription_parts and passes a
 * successful body to decode_transcription_reply. Every failure travels back as an error value,
 * which is what lets the loop go on to the next model.
 */
#include "ai/speech_to_text.hpp"

#include <fmt/format.h>

#include "ai/chat_wire.hpp"
#include "core/strict_json.hpp"
#include "core/utf8.hpp"
#include "server/stdout_log.hpp"

namespace zorv {

namespace {

constexpr JsonField kTranscriptionFields[] = {{"text", JsonFieldKind::String}};

// One transcription attempt with one model.
AiResult transcribe_with(const AiClient& client, const ModelConfig& model, std::string_view audio,
                         std::string_view file_name, const std::optional<std::string>& language) {
    auto resolved = resolve_provider(client.config(), model, client.env());
    if (!resolved) return unexpected(std::move(resolved.error()));
    const std::string& key = resolved->key;
    auto reply =
        client.http().post_form(endpoint_url(*resolved->provider, "audio/transcriptions"), key,
                                transcription_parts(audio, file_name, model.model, language));
    // This text reaches both the warning log and the caller of speech_to_text, so the key is
    // masked before it leaves.
    if (!reply) return unexpected(mask_key(std::move(reply.error()), key));
    if (!reply->success()) {
        // The status is reported even when the body could not be read; the body part is then
        // empty. That is why body_error is looked at on its own only after the status check.
        std::string body_text = reply->body_error ? "" : utf8_lossy(reply->body);
        return unexpected(fmt::format("STT API error ({}): {}", status_text(reply->status),
                                      quoted_error_body(body_text, key)));
    }
    if (reply->body_error) return unexpected(mask_key(std::move(*reply->body_error), key));
    return decode_transcription_reply(reply->body);
}

}  // namespace

std::vector<FormPart> transcription_parts(std::string_view audio, std::string_view file_name,
                                          std::string_view model,
                                          const std::optional<std::string>& language) {
    std::vector<FormPart> parts;
    parts.push_back(
        {"file", std::string(audio), std::string(file_name), std::string("audio/webm")});
    parts.push_back({"model", std::string(model), {}, {}});
    if (language) parts.push_back({"language", *language, {}, {}});
    return parts;
}

Expected<std::string, std::string> decode_transcription_reply(std::string_view body) {
    auto values = read_json_record(body, "TranscriptionResponse", kTranscriptionFields);
    if (!values) return unexpected(std::string(kDecodeError));
    return values->front().get<std::string>();
}

AiResult speech_to_text(const AiClient& client, std::string_view audio, std::string_view file_name,
                        const std::optional<std::string>& language) {
    auto models = models_for_purpose(client.config().models, ModelPurpose::Stt);
    if (models.empty()) return unexpected(std::string("No STT models configured"));
    // The lambda may capture everything by reference, since the call blocks until the work is
    // done.
    return client.on_pool([&]() -> AiResult {
        std::string last_error;
        for (const ModelConfig* model : models) {
            AiResult text = transcribe_with(client, *model, audio, file_name, language);
            if (text) return text;
            log_warn(kAiLogTarget, "STT model {} failed: {}, trying next...", model->model,
                     text.error());
            // Moved only after the warning above has read it. As the list is not empty, last_error
            // holds a real failure when the loop ends.
            last_error = std::move(text.error());
        }
        return unexpected(std::move(last_error));
    });
}

}  // namespace zorv
