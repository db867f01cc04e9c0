/*
 * Answers the editor's requests to open and save a text file, and turns each refusal into a status
 * code. Opening goes from the query string through a further decoding of the path to
 * read_confined_file; saving goes from a JSON body, through the flow folder's writer turn, to
 * write_confined_file. The confinement check itself is left to those two calls, so no path is
 * tested here. Errors travel as ready-made responses that the handlers return unchanged.
 */
#include "workspace/file_editor.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "ai/flow_append_queue.hpp"
#include "core/utf8.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/request_context.hpp"
#include "server/url_codec.hpp"
#include "workspace/confined_files.hpp"

namespace zorv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutside = "Cannot edit files outside data directory";

Response refuse_query(std::string_view reason) {
    return Response::text("Failed to deserialize query string: " + std::string(reason), 400);
}

// An unsigned decimal number with an optional leading "+".
std::optional<std::uint64_t> parse_line(std::string_view text) {
    // from_chars takes no leading plus, so one is dropped here: "+12" gives 12, while "+" and
    // "++12" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number past 64 bits sets `ec`; trailing text, as in "12a", leaves `end` short of the
    // text's end.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct EditFileQuery {
    std::string file;
    std::optional<std::uint64_t> line;
};

Expected<EditFileQuery, Response> read_edit_query(const RequestContext& ctx) {
    std::optional<std::string> file;
    std::optional<std::string> line;
    for (const auto& [name, value] : ctx.query_pairs()) {
        // Picks the variable this name fills; other names give null and are skipped, so extra
        // parameters do no harm.
        std::optional<std::string>* slot = name == "file"   ? &file
                                           : name == "line" ? &line
                                                            : nullptr;
        if (slot == nullptr) continue;
        // A second `file` or `line` is refused even when it repeats the same value.
        if (slot->has_value()) return unexpected(refuse_query("duplicate field `" + name + "`"));
        *slot = value;
    }
    if (!file) return unexpected(refuse_query("missing field `file`"));
    EditFileQuery query{.file = std::move(*file), .line = std::nullopt};
    if (line) {
        query.line = parse_line(*line);
        if (!query.line) return unexpected(refuse_query("line: invalid digit found in string"));
    }
    return query;
}

}  // namespace

std::string decode_editor_path(std::string_view received) {
    if (received.find('%') == std::string_view::npos) return std::string(received);
    std::string decoded = percent_decode(received);
    // "a%20b" becomes "a b", but "%FF" would give a lone byte 0xFF, which is not UTF-8, so the
    // text stays "%FF".
    if (!is_valid_utf8(decoded)) return std::string(received);
    return decoded;
}

Response edit_file_read(RequestContext& ctx) {
    auto query = read_edit_query(ctx);
    if (!query) return std::move(query.error());
    // Every request runs as a session user (the demo one without a cookie),
    // so the "Unauthorized" answer of a request without one never arises.
    const std::string path = decode_editor_path(query->file);
    auto content = read_confined_file(ctx.state().data_dir, path, kMaxEditedFileBytes);
    if (!content) {
        // Only Outside gets 403; every other failure, an oversized file included, answers 404 with
        // its reason.
        if (content.error().kind == FileRefusal::Kind::Outside)
            return json_response({{"error", kOutside}}, 403);
        return json_response({{"error", "Could not read file: " + content.error().message}}, 404);
    }
    // `file` is the decoded path, not the one received; `line` is not compared with the text's
    // length and is 1 when absent.
    return json_response(
        {{"content", std::move(*content)}, {"file", path}, {"line", query->line.value_or(1)}});
}

Response edit_file_save(RequestContext& ctx) {
    auto body = read_json_object(ctx.request());
    if (!body) return std::move(body.error());
    auto file = json_string_member(*body, "file");
    if (!file) return std::move(file.error());
    auto content = json_string_member(*body, "content");
    if (!content) return std::move(content.error());
    // A save into a flow folder waits for that folder's writer turn, as an
    // append does, so that it never lands between an append's open and its write.
    const fs::path named(*file);
    // The named local holds the turn until the function returns, hence across the write. A
    // relative path is joined to the data directory first, as write_confined_file resolves it, so
    // that both mean the same file.
    const FlowWriterTurn turn = FlowWriterTurn::for_file(
        ctx.state().flows_dir, named.is_relative() ? ctx.state().data_dir / named : named);
    auto saved = write_confined_file(ctx.state().data_dir, *file, *content);
    if (!saved) {
        if (saved.error().kind == FileRefusal::Kind::Outside)
            return Response::text(std::string(kOutside), 403);
        if (saved.error().kind == FileRefusal::Kind::NoRoom)
            return Response::text(std::move(saved.error().message), 507);
        return Response::text("Failed to save: " + saved.error().message, 500);
    }
    return Response::text("File saved");
}

// A fixed answer that reads no request or state and reloads nothing.
Response reload_notice(RequestContext&) {
    return json_response({
        {"message",
         "File saved. Changes will be visible after server restart, or you can use 'zorvbiz "
         "sync' to re-sync the database."},
        {"note",
         "Hot-reload of parsed data is not yet implemented. Restart the server to see "
         "changes."},
        {"success", true},
    });
}

}  // namespace zorv
