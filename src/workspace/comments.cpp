/*
 * Serves the comment pages and JSON endpoints, and turns a create request into a comment object.
 * One constant table ties record types to link fields and is read two ways: by plural word when a
 * comment is built, by member name when one is written as JSON. Handlers that take a body read it
 * first and return the reader's own error response if that fails. Creating then goes through
 * session, id and date to the built comment before it answers; only deletion touches the data
 * directory.
 */
#include "workspace/comments.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/app_error.hpp"
#include "core/system_random.hpp"
#include "model/entity_type.hpp"
#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/request_context.hpp"
#include "server/sessions.hpp"
#include "store/record_dates.hpp"
#include "ui/layout.hpp"
#include "workspace/file_ids.hpp"

namespace zorv {

namespace {

using LinkField = std::optional<std::string> Comment::*;

// The record type whose plural selects the link, the JSON member name and
// the field it fills.
struct LinkEntry {
    EntityType type;
    std::string_view member;
    LinkField field;
};

// The size must match the rows: a missing row would be filled with a null field pointer, which
// comment_to_json would then dereference. Row order does not affect the JSON.
constexpr std::array<LinkEntry, 11> kLinks{{
    {EntityType::Company, "company_sid", &Comment::company_sid},
    {EntityType::Person, "person_sid", &Comment::person_sid},
    {EntityType::Instrument, "instrument_sid", &Comment::instrument_sid},
    {EntityType::Contract, "contract_sid", &Comment::contract_sid},
    {EntityType::Opportunity, "opportunity_sid", &Comment::opportunity_sid},
    {EntityType::Deal, "deal_sid", &Comment::deal_sid},
    {EntityType::Project, "project_sid", &Comment::project_sid},
    {EntityType::Task, "task_sid", &Comment::task_sid},
    {EntityType::Milestone, "milestone_sid", &Comment::milestone_sid},
    {EntityType::Transaction, "transaction_sid", &Comment::transaction_sid},
    {EntityType::Contact, "contact_sid", &Comment::contact_sid},
}};

// Each inner pair starts with a string, so the JSON library reads the braces as an object, not as
// an array of arrays.
nlohmann::json failure(std::string_view error) {
    return {{"error", error}, {"success", false}};
}

// The JSON form for update and delete; comment_detail answers the same words as plain text.
Response comment_not_found() {
    return json_response(failure("Comment not found"), 404);
}

}  // namespace

// Callers must test the result before applying it to a comment, as build_comment does.
LinkField comment_link_field(std::string_view entity_word) {
    for (const auto& link : kLinks)
        if (entity_type_plural(link.type) == entity_word) return link.field;
    return nullptr;
}

Comment build_comment(NewComment input) {
    Comment comment;
    comment.sid = std::move(input.sid);
    if (LinkField field = comment_link_field(input.entity_word))
        comment.*field = std::move(input.entity_id);
    // The test is whether a value is present, not whether it has text: a requested "" beside the
    // session name "Ann" stores "". Either branch leaves the author set.
    comment.author =
        input.requested_author ? std::move(input.requested_author) : std::move(input.session_name);
    comment.date = std::move(input.date);
    comment.comment = std::move(input.text);
    return comment;
}

nlohmann::json comment_to_json(const Comment& comment) {
    nlohmann::json object = nlohmann::json::object();
    object["sid"] = comment.sid;
    // Presence decides here too, so a link holding an empty text is still written. A comment
    // linked only to person "p1" gets "person_sid": "p1" and no other link member.
    for (const auto& link : kLinks)
        if (const auto& value = comment.*(link.field)) object[std::string(link.member)] = *value;
    if (comment.author) object["author"] = *comment.author;
    object["date"] = comment.date;
    object["comment"] = comment.comment;
    return object;
}

Response comments_list(RequestContext& ctx) {
    const Session user = current_user(ctx);
    constexpr std::string_view kContent = R"(<h1>Comments</h1>
<div class="table-responsive">
    <table class="table table-striped table-hover">
        <thead>
            <tr><th>ID</th><th>Date</th><th>Comment</th></tr>
        </thead>
        <tbody></tbody>
    </table>
</div>
)";
    return Response::html(render_layout("Comments", user.display_name, kContent,
                                        ctx.param("context"), std::nullopt, std::nullopt,
                                        ctx.base_path(), ctx.script_nonce()));
}

Response comment_detail(RequestContext&) {
    return Response::text("Comment not found", 404);
}

Response entity_comments(RequestContext&) {
    return json_response({{"comments", nlohmann::json::array()}, {"success", true}});
}

Response comment_create(RequestContext& ctx) {
    auto body = read_json_object(ctx.request());
    if (!body) return std::move(body.error());
    auto text = json_string_member(*body, "comment");
    if (!text) return std::move(text.error());
    // Two layers: the outer result reports a failed read, the inner optional an absent author,
    // which build_comment replaces with the session name.
    auto author = json_optional_string_member(*body, "author");
    if (!author) return std::move(author.error());

    const Session user = current_user(ctx);
    auto sid = new_uuid_v4();
    if (!sid) return json_response(failure("Failed to create a comment id"), 500);
    // The entity type is not checked first: a word outside the table yields a comment without a
    // link and the same 501.
    [[maybe_unused]] const Comment comment = build_comment({
        .entity_word = ctx.param("entity_type"),
        .entity_id = ctx.param("entity_id"),
        .text = std::move(*text),
        .requested_author = std::move(*author),
        .session_name = user.display_name,
        .date = unix_seconds_to_date(static_cast<std::int64_t>(ctx.state().clock->unix_seconds())),
        .sid = std::move(*sid),
    });
    // There is no comment store to keep it in: say so rather than report a
    // success that the next page load would contradict.
    return json_response(failure("Comments are not stored"), 501);
}

Response comment_update(RequestContext& ctx) {
    // The body is checked before the 404, so a malformed one gets the reader's error instead.
    auto body = read_json_object(ctx.request());
    if (!body) return std::move(body.error());
    auto text = json_string_member(*body, "comment");
    if (!text) return std::move(text.error());
    return comment_not_found();
}

Response comment_delete(RequestContext& ctx) {
    const std::string& id = ctx.param("comment_id");
    // The id becomes part of a path, so it is checked before the path is built; a refused id looks
    // like a missing comment.
    if (!is_file_name_id(id)) return comment_not_found();
    const std::string path = id_file_path(ctx.state().data_dir, "comments", id).string();
    struct stat st {};
    // Any stat failure counts as not found, a link whose target is gone included, since stat
    // follows links.
    if (::stat(path.c_str(), &st) != 0) return comment_not_found();
    // unlink removes a symbolic link itself, and refuses a folder.
    if (::unlink(path.c_str()) != 0) {
        return json_response(failure(os_error_text(std::error_code(errno, std::system_category()))),
                             500);
    }
    return json_response({{"success", true}});
}

}  // namespace zorv
