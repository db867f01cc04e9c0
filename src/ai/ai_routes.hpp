#pragma once
// The AI status and test endpoints, and the registration of the AI routes.

#include <cstddef>
#include <string>
#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

class RequestContext;
class Router;

// GET /api/ai/status: whether AI is configured, and how to configure it.
Response ai_status(RequestContext& ctx);
// GET /api/ai/test: one short prompt through the text models.
Response ai_test(RequestContext& ctx);

void register_ai_routes(Router& router);

// The first `count` characters (code points) of a UTF-8 text, whole.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace zorv
