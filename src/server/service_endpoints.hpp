#pragma once
// The fixed endpoints beside the pages: health, discovery, the context
// list and the root redirect.

#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

class RequestContext;

inline constexpr std::string_view kServiceName = "zorv_biz";
inline constexpr std::string_view kServiceVersion = "0.5.0";

Response health(RequestContext& ctx);
Response service_discovery(RequestContext& ctx);
Response list_contexts(RequestContext& ctx);
Response root_redirect(RequestContext& ctx);

}  // namespace zorv
