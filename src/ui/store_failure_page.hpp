#pragma once
// The answer to a request whose page the record store failed (a time limit,
// a connection, a failure of its own): under /api/ the JSON object
// {"error": message}; any other path the page shell of the path's context
// (the default context when the path names none) with the message in a
// warning box. The application makes it 503 with Retry-After.

#include "core/app_error.hpp"
#include "server/http_types.hpp"
#include "server/request_context.hpp"

namespace zorv {

Response store_failure_page(RequestContext& ctx, const AppError& error);

}  // namespace zorv
