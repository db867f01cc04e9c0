#pragma once
// The path prefix a front proxy mounts the application under.

#include <optional>
#include <string>
#include <string_view>

#include "server/http_types.hpp"

namespace zorv {

struct AppState;

// The prefix told by the request's first x-forwarded-prefix header, or
// nullopt when there is no usable one. Usable: not empty, every byte a TAB or
// printable ASCII, and after removing trailing slashes either empty or
// path-shaped (see is_path_shaped_prefix). The header is client-controlled
// and ends up in redirects, links and script literals, hence the shape check.
std::optional<std::string> forwarded_prefix(const Headers& headers);

// "/seg" or "/seg/seg/...", each segment one or more unreserved characters
// (A-Z a-z 0-9 - . _ ~) or %XX escapes, and neither "." nor "..".
bool is_path_shaped_prefix(std::string_view prefix);

// The request's usable forwarded prefix, else the state's BASE_PATH setting.
std::string request_base_path(const Request& request, const AppState& state);

}  // namespace zorv
