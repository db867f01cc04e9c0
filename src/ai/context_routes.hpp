#pragma once
// The read-only endpoints that show what the AI features see of a record:
//   GET /api/context/:entity_type/:entity_id  the entity context as built
//   GET /api/debug/:entity_type/:entity_id    the same, with the combined
//                                             markdown handed to the model
// Both read in the tenant context the "context" query parameter names, else
// in the session's (server/tenant_choice.hpp), and neither needs an AI
// configuration. A named context that is none of the application's answers
// 404 "Context not found". An unknown type word or a record the store does
// not hold answers 404 {"error": text}; a read the store failed answers 503
// with Retry-After, as every page does (build_entity_context throws
// StoreFailure).

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "server/http_types.hpp"
#include "server/router.hpp"

namespace zorv {

class RequestContext;

Response entity_context_api(RequestContext& ctx);
Response debug_context(RequestContext& ctx);

// The record's markdown, followed, when a linked record has a markdown, by
// "## Related Entities" and one "### {Type} {id}" section per such record.
std::string full_ai_context(const nlohmann::json& entity_context);

// These two, and the intent analysis endpoint (ai/intent_routes.hpp).
void register_context_routes(Router& router);

}  // namespace zorv
