#pragma once
// Which tenant context a request reads records in when its path names none.

#include <string>

#include "core/expected.hpp"
#include "server/http_types.hpp"

namespace zorv {

struct AppState;
struct Session;
class RequestContext;

// The session's context when it is one of the application's, else the
// default one (the demo session's "default" is none of them).
std::string session_tenant(const AppState& state, const Session& session);

// The tenant a record endpoint reads in: the one the "context" query
// parameter names (a record page passes its own), else the session's as
// above. A named context that is not one of the application's is refused
// with 404 "Context not found", as a path naming one is, and never reaches
// the record store.
Expected<std::string, Response> requested_tenant(const RequestContext& ctx, const Session& session);

}  // namespace zorv
