#pragma once
// The link editor's endpoints on /api/links/:context/:entity_type/:entity_id.
//
// GET answers what a link can point to: every person and company of the
// context as [sid, name] pairs, under the plural type words, in this order:
//   {"persons":[...],"companies":[...],"contracts":[],"opportunities":[],
//    "deals":[],"instruments":[],"projects":[],"milestones":[],"tasks":[]}
// The link selector script (ui/assets/link_selector.js) reads this answer.
//
// POST takes {"entity_type", "entity_id", "links": {plural word: [sid, ...]}}
// and checks it (for nine record types the record must be readable), but
// links are not stored anywhere, so it answers 501 {"error": "Saving links is
// not supported", "success": false} rather than claiming a save.
//
// Neither refuses for want of a session: every request runs as a session's
// user, the demo session at least.

#include <string_view>

#include "server/http_types.hpp"
#include "server/request_context.hpp"

namespace zorv {

inline constexpr std::string_view kLinksNotSaved = "Saving links is not supported";

// GET /api/links/:context/:type/:id: the context's persons and companies as
// [sid, name] pairs; a list that the record store fails answers 503
// {"error": ...} with Retry-After.
Response links_get(RequestContext& ctx);
// POST: a record the store does not hold answers 500 {"error": "Not found:
// ..."}; a read that the record store fails answers 503 {"error": ...} with
// Retry-After.
Response links_save(RequestContext& ctx);

}  // namespace zorv
