#pragma once
// The chat panel's endpoints besides the assistant and the upload: history,
// send, clear, and the files that chat messages refer to. The first three
// name a conversation as ai/chat_conversation.hpp says (404 for a type or a
// tenant that names none).

#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

class RequestContext;
class Router;

// GET /api/chat/:context_type/:context_id: always {"messages":[]}.
Response chat_history(RequestContext& ctx);
// POST /api/chat/:context_type/:context_id/send: appends a USER section to
// the context's current flow, then answers the chat message save's failure;
// `chat_busy_answer` when too many appends wait for that flow already,
// `chat_no_room_answer` when the data disk is at its floor (nothing written).
Response chat_send(RequestContext& ctx);
// POST /api/chat/:context_type/:context_id/clear: {"success":true}; the
// history is never kept, so there is nothing to clear.
Response chat_clear(RequestContext& ctx);
// GET /api/chat/file/*file_path: a regular file of one name inside the flows folder,
// named by its path relative to the data folder, sent from the opened file in
// pieces (never read whole); 404 "File not found" else.
Response chat_file(RequestContext& ctx);

inline constexpr std::string_view kChatBusyText = "The chat is busy, please try again";

// 503 {"error": kChatBusyText} with "Retry-After: 1": a send or an upload
// refused because too many appends wait for its flow; nothing was written.
Response chat_busy_answer();

// The content type the file endpoint answers for a requested path.
std::string_view chat_file_content_type(std::string_view requested_path);

// The chat panel's routes: these four and the assistant.
void register_chat_routes(Router& router);

}  // namespace zorv
