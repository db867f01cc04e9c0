#pragma once
// The fixed endpoints beside the pages: health, discovery, the context
// list, the root redirect and the theming stylesheet.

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
Response bootstrap_bridge_css(RequestContext& ctx);

// Maps the colour variables of a framing shell onto Bootstrap's.
extern const std::string_view kBootstrapBridgeCss;

}  // namespace zorv
