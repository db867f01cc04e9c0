#pragma once
// The speech endpoints: POST /api/tts/speak reads a posted text aloud; the
// spoken record summary (spoken_summary.hpp) and the chat upload
// (chat_upload.hpp) are registered here too. Neither the text nor the audio
// is ever logged.

#include <string>
#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

class RequestContext;
class Router;

// The voice of every spoken summary, and of a speak request that names none.
inline constexpr std::string_view kDefaultVoice = "Arista-PlayAI";

// 200 "audio/mpeg" with the bytes as the provider sent them, whatever their format.
Response audio_answer(std::string audio);

// POST /api/tts/speak with {"text": ..., "voice": ...}: the audio, 503 "AI
// not configured" without an AI client, 500 "TTS failed: {}" when every
// speech model failed. Bodies that are no such request are refused first
// (415, 400, 422).
Response tts_speak(RequestContext& ctx);

// The upload, the speak and the spoken-summary routes.
void register_speech_routes(Router& router);

}  // namespace zorv
