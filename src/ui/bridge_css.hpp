#pragma once
// The theming stylesheet every page links: it maps the colour variables of a
// framing shell onto Bootstrap's, and darkens the few stock colours whose
// text would fall short of 4.5:1 against its background.

#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

class RequestContext;

extern const std::string_view kBootstrapBridgeCss;

Response bootstrap_bridge_css(RequestContext& ctx);

}  // namespace zorv
