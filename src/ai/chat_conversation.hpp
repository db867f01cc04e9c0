#pragma once
// The conversation a chat request names, and where its flows lie. A record
// id is unique only within its tenant, so a conversation is kept under its
// tenant: <data folder>/flows/<tenant>/<type>/<id>. The tenant is taken as
// the record endpoints take it (the page's "context" query, else the
// session's, else the default); the type must be a record pages' path word
// ("persons", "deals", ...). A request naming neither is answered 404
// before anything is read or written.

#include <filesystem>
#include <string>

#include "core/expected.hpp"
#include "server/http_types.hpp"

namespace zorv {

class RequestContext;
struct Session;

struct ChatConversation {
    std::string tenant;
    std::string type;  // a record pages' path word
    std::string id;    // as the path names it; the flow code checks it names one folder
    std::filesystem::path flows_root;  // the tenant's flows folder
};

// 404 {"error": "Record type not found"} for a type that is no record
// pages' path word; 404 "Context not found" (plain text, as the record
// endpoints answer) for a "context" query naming no tenant.
Expected<ChatConversation, Response> chat_conversation(const RequestContext& ctx,
                                                       const Session& session);

// The 507 JSON answer of a chat write refused at the data disk's floor:
// {"error": the refusal's text}.
Response chat_no_room_answer(std::string refusal);

}  // namespace zorv
