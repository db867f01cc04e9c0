#pragma once
// POST /api/ai/analyze/:context_type/:context_id with an AssistantRequest
// body: runs intent analysis alone on the message and answers
//   200 {"intent": {...}, "success": true}
//   200 {"error": "<the analyzer's text>", "success": false}
//   200 {"error": "AI not configured", "success": false}  (no AI client)
// It reads no record and writes nothing; the path's type and id are only
// named in the prompt.

#include "server/http_types.hpp"

namespace zorv {

class RequestContext;

Response ai_analyze(RequestContext& ctx);

}  // namespace zorv
