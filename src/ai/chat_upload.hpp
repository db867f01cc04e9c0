#pragma once
// The chat panel's upload: POST /api/chat/:context_type/:context_id/upload
// with a multipart/form-data body. Only the first part is read; a voice
// recording is transcribed when AI is configured (a USER section "[Voice]:
// {text}" in the context's current flow, a transcript over
// kMaxFlowTranscriptBytes cut there with kFlowTranscriptCut), anything else, or a recording that
// could not be transcribed, is noted as a LOG section "File uploaded: {name}
// ({size} bytes)" (refused at once with `chat_busy_answer` when too many
// appends wait for the flow already). A note the data disk's floor refuses
// answers `chat_no_room_answer` (507). The uploaded bytes are kept nowhere.
// The chat message save then fails as it always does, and that failure is
// the answer.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ai/chat_messages.hpp"
#include "ai/upload_file_name.hpp"
#include "server/http_types.hpp"

namespace zorv {

class RequestContext;

// Where every upload's record says its bytes are.
inline constexpr std::string_view kUploadFilePath = "uploads/placeholder";

inline constexpr std::size_t kMaxFlowTranscriptBytes = 64 * 1024;
inline constexpr std::string_view kFlowTranscriptCut = "... (transcript truncated)";

// Audio by its media type ("audio/...") or by its name's ending (".webm",
// ".ogg", ".mp3", ".wav"); both compared byte for byte, case and all.
bool is_audio_upload(std::string_view content_type, std::string_view file_name);

// The kind of an upload that is not transcribed: by its media type alone.
ChatMessageType upload_message_type(std::string_view content_type);

// The record of a transcribed voice message: content and transcription both
// the text, media type "audio/webm".
ChatMessageRecord voice_chat_message(std::string context_type, std::string context_id,
                                     std::string user_id, std::string user_name, std::string text,
                                     std::string file_path, std::string file_name,
                                     std::uint64_t file_size);

// The record's JSON form (ChatMessage): "id", "user_name", "message_type",
// "content", "transcription", "file_name", "file_url", "timestamp" in this
// order, absent values as null.
nlohmann::ordered_json chat_upload_reply(const ChatMessageRecord& record);

Response chat_upload(RequestContext& ctx);

}  // namespace zorv
