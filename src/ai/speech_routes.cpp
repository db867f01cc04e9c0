/*
 * Serves posted text as speech and registers the speech and upload routes. tts_speak checks the
 * body, then that an AI client exists, and only then asks for audio, which audio_answer wraps as
 * the response; each failed step returns its own answer at once.
 */
#include "ai/speech_routes.hpp"

#include "ai/ai_client.hpp"
#include "ai/chat_upload.hpp"
#include "ai/spoken_summary.hpp"
#include "core/strict_json.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/request_context.hpp"
#include "server/router.hpp"
#include "server/sessions.hpp"
#include "server/stdout_log.hpp"

namespace zorv {

namespace {

// The speak request: {"text": text, "voice": text}; other members ignored. A
// voice left out is the default one; a voice given must be text (null is refused).
constexpr JsonField kTtsRequestFields[] = {
    {"text", JsonFieldKind::String},
    {"voice", JsonFieldKind::OmittableString},
};

}  // namespace

Response audio_answer(std::string audio) {
    Response response;
    response.body = std::move(audio);
    response.headers.add("content-type", "audio/mpeg");
    return response;
}

Response tts_speak(RequestContext& ctx) {
    auto body = decode_json_body(ctx.request(), "TtsRequest", kTtsRequestFields);
    if (!body) return std::move(body.error());
    (void)current_user(ctx);
    const AppState& state = ctx.state();
    if (!state.ai_client) return Response::text("AI not configured", 503);

    // The indexes follow kTtsRequestFields: 0 is the text, 1 the voice.
    std::string voice = optional_string((*body)[1]).value_or(std::string(kDefaultVoice));
    // The text is borrowed from `body`, not copied, so `body` must outlive this call.
    auto audio =
        state.ai_client->text_to_speech((*body)[0].get_ref<const std::string&>(), std::move(voice));
    if (!audio) {
        // The provider's error text goes both to the log and into the 500 answer.
        log_error(kHandlersLogTarget, "TTS error: {}", audio.error());
        return Response::text("TTS failed: " + audio.error(), 500);
    }
    // Moved, so that a long recording is not copied on its way into the response.
    return audio_answer(std::move(*audio));
}

void register_speech_routes(Router& router) {
    router.post("/api/chat/:context_type/:context_id/upload", chat_upload);
    router.post("/api/tts/speak", tts_speak);
    router.get("/api/tts/read/:prompt_type/:entity_type/:entity_id", tts_read);
}

}  // namespace zorv
