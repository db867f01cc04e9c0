/*
 * The query string and the cookie headers are parsed once, when the context is built; later
 * lookups scan the stored pairs. State, request and nonce are held by reference, so they must
 * outlive the context.
 */
#include "server/request_context.hpp"

#include <stdexcept>

namespace zorv {

RequestContext::RequestContext(AppState& state, const Request& request, NameValues path_params,
                               std::string base_path, ScriptNonce& script_nonce)
    : state_(state),
      request_(request),
      params_(std::move(path_params)),
      query_(parse_urlencoded(request.query())),
      cookies_(parse_cookie_headers(request.headers.all("cookie"))),
      base_path_(std::move(base_path)),
      script_nonce_(script_nonce) {}

// The reference points into params_, so it is valid only while this context lives.
const std::string& RequestContext::param(std::string_view name) const {
    for (const auto& [n, v] : params_)
        if (n == name) return v;
    throw std::logic_error("route has no path parameter " + std::string(name));
}

std::optional<std::string> RequestContext::query(std::string_view key) const {
    return find_value(query_, key);
}

std::optional<std::string> RequestContext::cookie(std::string_view name) const {
    return find_value(cookies_, name);
}

}  // namespace zorv
