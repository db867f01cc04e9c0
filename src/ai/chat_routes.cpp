#include "ai/chat_routes.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "ai/assistant.hpp"
#include "ai/chat_conversation.hpp"
#include "ai/chat_messages.hpp"
#include "ai/flow_files.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/request_context.hpp"
#include "server/router.hpp"
#include "server/sessions.hpp"
#include "server/stdout_log.hpp"

namespace zorv {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kChatFileTypes{{
    {".webm", "audio/webm"},
    {".ogg", "audio/webm"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".pdf", "application/pdf"},
}};

// The send endpoint's body: {"message": text}; members of other names are ignored.
constexpr JsonField kSendMessageFields[] = {{"message", JsonFieldKind::String}};

Response error_json(std::string text, int status) {
    return json_response(nlohmann::json{{"error", std::move(text)}}, status);
}

// Whether `path` lies inside `folder` (both canonical).
bool lies_inside(const fs::path& folder, const fs::path& path) {
    auto [folder_end, path_it] =
        std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end() && path_it != path.end();
}

// Whether a step of the path starts with "." other than "." itself: ".."
// and hidden names such as a lock stamp, which static files do not serve
// either.
bool has_dot_step(const fs::path& path) {
    for (const auto& step : path)
        if (step != "." && step.native().starts_with('.')) return true;
    return false;
}

// Where an open descriptor's file lies, every symbolic link resolved.
std::optional<fs::path> opened_file_path(int fd) {
    std::error_code error;
    fs::path path = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), error);
    if (error) return std::nullopt;
    return path;
}

// The file a requested path names, opened, when it is a regular file inside
// the flows folder: a relative path without NUL and without a dot step that,
// with every symbolic link resolved, stays inside that folder and has no dot
// step below it either (a link may not lead to a hidden name), and that has
// one name only (a hard link's other name may lie anywhere). The checks are
// made on the opened file, so the file sent is the one checked.
std::shared_ptr<const BodyFile> open_chat_file(const AppState& state, std::string_view requested) {
    if (requested.empty() || requested.front() == '/' ||
        requested.find('\0') != std::string_view::npos)
        return nullptr;
    const fs::path relative(requested);
    if (has_dot_step(relative)) return nullptr;
    std::error_code error;
    const fs::path flows = fs::canonical(state.data_dir / "flows", error);
    if (error) return nullptr;
    // Where the path leads, checked before anything there is opened ...
    const fs::path named = fs::canonical(state.data_dir / relative, error);
    if (error || !lies_inside(flows, named) || has_dot_step(named.lexically_relative(flows)))
        return nullptr;
    // O_NONBLOCK: a FIFO must not hold the handler thread.
    const int fd = ::open(named.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto file =
        std::make_shared<const BodyFile>(fd, regular ? static_cast<std::uint64_t>(st.st_size) : 0);
    if (!regular) return nullptr;
    // A second name may lie outside the flows folder: the file is not ours to send.
    if (st.st_nlink > 1) return nullptr;
    // ... and where the opened file lies, in case a step was swapped meanwhile.
    auto resolved = opened_file_path(file->fd());
    if (!resolved || !lies_inside(flows, *resolved) ||
        has_dot_step(resolved->lexically_relative(flows)))
        return nullptr;
    return file;
}

}  // namespace

std::string_view chat_file_content_type(std::string_view requested_path) {
    for (const auto& [ending, type] : kChatFileTypes)
        if (requested_path.ends_with(ending)) return type;
    return "application/octet-stream";
}

Response chat_busy_answer() {
    Response response = error_json(std::string(kChatBusyText), 503);
    response.headers.add("retry-after", "1");
    return response;
}

Response chat_history(RequestContext& ctx) {
    if (auto conversation = chat_conversation(ctx, current_user(ctx)); !conversation)
        return std::move(conversation.error());
    return Response::json(R"({"messages":[]})");
}

Response chat_clear(RequestContext& ctx) {
    if (auto conversation = chat_conversation(ctx, current_user(ctx)); !conversation)
        return std::move(conversation.error());
    return Response::json(R"({"success":true})");
}

Response chat_send(RequestContext& ctx) {
    auto body = decode_json_body(ctx.request(), "SendMessageRequest", kSendMessageFields);
    if (!body) return std::move(body.error());
    const std::string message = body->front().get<std::string>();

    Session session = current_user(ctx);
    auto conversation = chat_conversation(ctx, session);
    if (!conversation) return std::move(conversation.error());
    ChatMessageRecord record = text_chat_message(conversation->type, conversation->id,
                                                 session.user_id, session.display_name, message);

    const AppState& state = ctx.state();
    std::vector<FlowMessage> appended_messages;
    appended_messages.push_back(
        new_flow_message(FlowMessageType::User, message, std::nullopt, *state.clock));
    auto appended =
        append_flow_messages(conversation->flows_root, conversation->type, conversation->id,
                             std::move(appended_messages), *state.clock, WhenFlowBusy::Refuse);
    if (!appended && appended.error().busy) return chat_busy_answer();
    if (!appended && appended.error().no_room)
        return chat_no_room_answer(std::move(appended.error().message));
    if (!appended)
        log_warn(kHandlersLogTarget, "Failed to append the chat message to its flow: {}",
                 appended.error().message);

    auto saved = save_chat_message(record);
    if (!saved) return error_json(saved.error().text(), 500);
    return Response::json(R"({"success":true})");
}

Response chat_file(RequestContext& ctx) {
    const std::string& requested = ctx.param("file_path");
    Response response = Response::text("File not found", 404);
    if (auto file = open_chat_file(ctx.state(), requested)) {
        response = Response{};
        response.body_file = std::move(file);
        response.headers.add("content-type", std::string(chat_file_content_type(requested)));
    }
    response.headers.add("x-content-type-options", "nosniff");
    return response;
}

void register_chat_routes(Router& router) {
    router.get("/api/chat/:context_type/:context_id", chat_history, Runs::Inline);
    router.post("/api/chat/:context_type/:context_id/send", chat_send);
    router.post("/api/chat/:context_type/:context_id/clear", chat_clear, Runs::Inline);
    // The literal "file" wins over ":context_type", so GET /api/chat/file/x
    // reaches this handler and not the history.
    router.get("/api/chat/file/*file_path", chat_file);
    register_assistant_routes(router);
}

}  // namespace zorv
