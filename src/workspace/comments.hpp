#pragma once
// Comment pages and endpoints. The system keeps no comment store: the list
// answers empty, one comment is never found, a new comment is built but not
// kept (the create endpoint says so with 501), and delete removes the
// comment's file "comments/<id>.toml" of the data directory when there is one.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/http_types.hpp"
#include "store/comment.hpp"

namespace zorv {

class RequestContext;

// The link field a plural record word selects ("persons" -> person_sid),
// matched exactly; null for any other word (singular ones included).
std::optional<std::string> Comment::*comment_link_field(std::string_view entity_word);

struct NewComment {
    std::string entity_word;
    std::string entity_id;
    std::string text;
    std::optional<std::string> requested_author;  // the body's "author"
    std::string session_name;                     // the session user's display name
    std::string date;                             // "YYYY-MM-DD"
    std::string sid;
};

// The comment a create request describes: linked by the entity word (an
// unknown word links nothing), written by the requested author when one was
// given (an empty text included), else by the session user.
Comment build_comment(NewComment input);

// The comment as a JSON object: members in bytewise order of their names,
// absent link fields and author left out.
nlohmann::json comment_to_json(const Comment& comment);

Response comments_list(RequestContext& ctx);
Response comment_detail(RequestContext& ctx);
Response entity_comments(RequestContext& ctx);
Response comment_create(RequestContext& ctx);
Response comment_update(RequestContext& ctx);
Response comment_delete(RequestContext& ctx);

}  // namespace zorv
