#pragma once
// The theming stylesheet every page links: it maps the colour variables of a
// framing shell onto Bootstrap's, and darkens the few stock colours whose
// text would fall short of 4.5:1 against its background.

#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

class RequestContext;

extern const std::string_view kBootstrapBridgeCss;

// The address pages link it by: its path with a hash of its text as the
// query. It is cached for a year, so a changed text must come under a new
// address for browsers that kept the old one.
std::string_view bootstrap_bridge_css_address();

Response bootstrap_bridge_css(RequestContext& ctx);

}  // namespace zorv
