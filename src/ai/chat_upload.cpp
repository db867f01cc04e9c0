/*
 * Handles one chat upload from multipart body to answer. The request is checked first, then its
 * first part is described by a cleaned name, a media type and a view of its bytes. Audio goes to
 * transcription when an AI client exists; whatever yields no transcript is recorded as a plain
 * file instead. Either way a note goes to the conversation's flow before the message record is
 * saved, and a flow that is busy or out of room ends the request there. The same record feeds the
 * save and the JSON reply.
 */
#include "ai/chat_upload.hpp"

#include <fmt/format.h>

#include <optional>

#include "ai/ai_client.hpp"
#include "ai/chat_conversation.hpp"
#include "ai/chat_routes.hpp"
#include "ai/flow_files.hpp"
#include "ai/speech_to_text.hpp"
#include "core/utf8.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/multipart_body.hpp"
#include "server/request_context.hpp"
#include "server/sessions.hpp"
#include "server/stdout_log.hpp"

namespace zorv {

namespace {

constexpr const char* kUnknownFileName = "unknown";
constexpr const char* kUnknownContentType = "application/octet-stream";
constexpr std::string_view kVoiceMimeType = "audio/webm";
constexpr std::string_view kAudioEndings[] = {".webm", ".ogg", ".mp3", ".wav"};

Response error_answer(std::string_view text, int status) {
    return json_response(nlohmann::json{{"error", text}}, status);
}

// The first part of an upload, described.
struct Upload {
    std::string file_name;
    std::string content_type;
    // A view, not a copy: the bytes it shows must outlive this struct.
    std::string_view content;
};

// Appends the note; the answer instead of the save's when it was refused
// (the flow busy, or no room on the data disk).
std::optional<Response> note_in_flow(const AppState& state, const ChatConversation& conversation,
                                     FlowMessageType type, std::string content,
                                     WhenFlowBusy when_busy) {
    std::vector<FlowMessage> messages;
    messages.push_back(new_flow_message(type, std::move(content), std::nullopt, *state.clock));
    auto written = append_flow_messages(conversation.flows_root, conversation.type, conversation.id,
                                        std::move(messages), *state.clock, when_busy);
    if (!written && written.error().busy) return chat_busy_answer();
    if (!written && written.error().no_room)
        return chat_no_room_answer(std::move(written.error().message));
    // Other append failures are only logged and the upload goes on to the save, so an empty result
    // means "not refused", not "written".
    if (!written)
        log_warn(kHandlersLogTarget, "Failed to append the upload to its flow: {}",
                 written.error().message);
    return std::nullopt;
}

// The transcript as its flow keeps it: a flow file is read and rewritten
// whole whenever this process did not write it last, so a long one is cut.
std::string transcript_for_flow(std::string_view text) {
    // The limit counts the transcript alone. One of 70000 bytes keeps at most 65536 of them, and
    // the 9-byte prefix and 26-byte cut mark come on top, so up to 65571 bytes are stored.
    std::string kept = "[Voice]: ";
    if (text.size() <= kMaxFlowTranscriptBytes) return kept.append(text);
    kept += cut_on_char_boundary(text, kMaxFlowTranscriptBytes);
    kept += kFlowTranscriptCut;
    return kept;
}

// The record of an upload that was not transcribed, with its LOG section;
// the refusal's answer when the flow did not take the note. `when_busy`: a
// file's note costs the sender nothing and is refused when too many wait;
// the note of audio whose transcription failed follows a provider call and
// waits.
Expected<ChatMessageRecord, Response> record_file_upload(const AppState& state,
                                                         const Session& session,
                                                         const ChatConversation& conversation,
                                                         const Upload& upload,
                                                         WhenFlowBusy when_busy) {
    // The note comes first, so that a refusal returns before any record is built.
    if (auto refused = note_in_flow(
            state, conversation, FlowMessageType::Log,
            fmt::format("File uploaded: {} ({} bytes)", upload.file_name, upload.content.size()),
            when_busy))
        return unexpected(std::move(*refused));
    // The content is empty because there is no transcript; the reply then shows "" for it, as the
    // transcription is unset too.
    ChatMessageRecord record = text_chat_message(conversation.type, conversation.id,
                                                 session.user_id, session.display_name, "");
    // The name's ending plays no part here: a ".mp3" sent as "application/octet-stream" is tried
    // as audio, but recorded as File when no transcript comes of it.
    record.message_type = upload_message_type(upload.content_type);
    record.file_path = std::string(kUploadFilePath);
    record.file_name = upload.file_name;
    record.mime_type = upload.content_type;
    record.file_size = upload.content.size();
    return record;
}

}  // namespace

bool is_audio_upload(std::string_view content_type, std::string_view file_name) {
    if (content_type.starts_with("audio/")) return true;
    for (std::string_view ending : kAudioEndings)
        if (file_name.ends_with(ending)) return true;
    return false;
}

ChatMessageType upload_message_type(std::string_view content_type) {
    if (content_type.starts_with("audio/")) return ChatMessageType::Voice;
    if (content_type.starts_with("image/")) return ChatMessageType::Image;
    return ChatMessageType::File;
}

ChatMessageRecord voice_chat_message(std::string context_type, std::string context_id,
                                     std::string user_id, std::string user_name, std::string text,
                                     std::string file_path, std::string file_name,
                                     std::uint64_t file_size) {
    ChatMessageRecord record =
        text_chat_message(std::move(context_type), std::move(context_id), std::move(user_id),
                          std::move(user_name), std::move(text));
    record.message_type = ChatMessageType::Voice;
    // Copied from the record because `text` has already been moved into it and no longer holds the
    // transcript.
    record.transcription = record.content;
    record.file_path = std::move(file_path);
    record.file_name = std::move(file_name);
    record.mime_type = std::string(kVoiceMimeType);
    record.file_size = file_size;
    return record;
}

// The ordered JSON type keeps members in the order they are assigned, so moving a line here
// changes the reply.
nlohmann::ordered_json chat_upload_reply(const ChatMessageRecord& record) {
    auto optional_text = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
    };
    nlohmann::ordered_json reply;
    reply["id"] = record.id;
    reply["user_name"] = record.user_name;
    reply["message_type"] = chat_message_word(record.message_type);
    // Only a Text record shows its own content. The other kinds show their transcription, or ""
    // when there is none, while "transcription" itself is then null.
    reply["content"] = record.message_type == ChatMessageType::Text
                           ? record.content
                           : record.transcription.value_or("");
    reply["transcription"] = optional_text(record.transcription);
    reply["file_name"] = optional_text(record.file_name);
    reply["file_url"] = record.file_path
                            ? nlohmann::ordered_json("/api/chat/file/" + *record.file_path)
                            : nlohmann::ordered_json();
    reply["timestamp"] = record.timestamp;
    return reply;
}

Response chat_upload(RequestContext& ctx) {
    // The first failing check decides the answer: a request without a usable boundary gets that
    // refusal even when its record type is unknown too, and the 404s come before the body's size
    // is considered.
    auto boundary = multipart_request_boundary(ctx.request());
    if (!boundary) return std::move(boundary.error());
    const Session session = current_user(ctx);
    auto conversation = chat_conversation(ctx, session);
    if (!conversation) return std::move(conversation.error());
    const AppState& state = ctx.state();
    const Request& request = ctx.request();
    constexpr std::string_view kUnreadable = "Error parsing `multipart/form-data` request";
    // The server keeps no body past its limit: nothing of it can be read.
    if (request.body_too_large) return error_answer(kUnreadable, 400);

    MultipartReader reader(request.body, *boundary);
    auto head = reader.next_part();
    // A reader failure and a body without parts get the same answer.
    if (!head || !*head) return error_answer("No file uploaded", 400);
    Upload upload;
    upload.file_name = clean_upload_file_name((*head)->filename.value_or(kUnknownFileName));
    std::optional<std::string> media_type;
    // A missing media type and one that cannot be normalized both fall back to the generic binary
    // type; such a part can still count as audio by its name.
    if ((*head)->content_type) media_type = normalized_media_type(*(*head)->content_type);
    upload.content_type = media_type.value_or(kUnknownContentType);
    auto content = reader.part_content();
    if (!content) return error_answer(kUnreadable, 400);
    upload.content = *content;

    // Stays empty unless a transcription succeeds; that is what sends the upload to the file
    // branch below.
    std::optional<ChatMessageRecord> record;
    WhenFlowBusy note_when_busy = WhenFlowBusy::Refuse;
    // Without an AI client even a voice recording is noted as a plain file, and its note is
    // refused when the flow is busy.
    if (state.ai_client && is_audio_upload(upload.content_type, upload.file_name)) {
        note_when_busy = WhenFlowBusy::Wait;
        AiResult text =
            speech_to_text(*state.ai_client, upload.content, upload.file_name, std::nullopt);
        if (text) {
            // Its transcription has been paid for: it waits for its turn.
            if (auto refused = note_in_flow(state, *conversation, FlowMessageType::User,
                                            transcript_for_flow(*text), WhenFlowBusy::Wait))
                return std::move(*refused);
            // The record takes the full transcript, since only the flow's copy was cut. The text
            // is moved out here, so the note above has to be made first.
            record = voice_chat_message(conversation->type, conversation->id, session.user_id,
                                        session.display_name, std::move(*text),
                                        std::string(kUploadFilePath), upload.file_name,
                                        upload.content.size());
        } else {
            log_warn(kHandlersLogTarget, "Failed to transcribe voice: {}", text.error());
        }
    }
    if (!record) {
        auto noted = record_file_upload(state, session, *conversation, upload, note_when_busy);
        if (!noted) return std::move(noted.error());
        record = std::move(*noted);
    }

    // The flow note is already written at this point, so a failed save does not undo it, and
    // sending the same upload again adds another note.
    auto saved = save_chat_message(*record);
    if (!saved) return error_answer(saved.error().text(), 500);
    return ordered_json_response(chat_upload_reply(*record));
}

}  // namespace zorv
