#pragma once
// Speech-to-text: a recorded voice message sent to the providers'
// transcription endpoint ("{base_url}/audio/transcriptions", multipart/
// form-data) through the models of the purpose stt in priority order, the
// first transcription returned. Neither the audio nor the text it becomes is
// ever logged; the warning after a failed model names the model and the error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_client.hpp"
#include "ai/provider_http.hpp"

namespace zorv {

// The parts of one transcription request, in order: "file" (the audio under
// `file_name`, typed "audio/webm" whatever the recording is), "model" and,
// only when given, "language".
std::vector<FormPart> transcription_parts(std::string_view audio, std::string_view file_name,
                                          std::string_view model,
                                          const std::optional<std::string>& language);

// The "text" of a transcription reply, unchanged; kDecodeError for a body
// that is not a JSON object with a text "text" (other members are ignored).
Expected<std::string, std::string> decode_transcription_reply(std::string_view body);

// The transcribed text, or the error of the last model tried: "No STT models
// configured" (no request), "Provider not found: {}", "API key not
// configured for provider: {}", "STT API error ({status}): {body}", the
// decoding error or the HTTP client's own text. Blocks while the work runs on
// the client's provider pool.
AiResult speech_to_text(const AiClient& client, std::string_view audio, std::string_view file_name,
                        const std::optional<std::string>& language);

}  // namespace zorv
