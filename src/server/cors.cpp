/*
 * Turns the CORS setting into a mode and an origin list, then adds the matching headers to
 * preflight and ordinary answers. Both go through `allowed_origin`, whose empty result means that
 * no access is granted.
 */
#include "server/cors.hpp"

#include "server/http_blanks.hpp"

namespace zorv {

namespace {

// Tells caches which request headers the answer depends on. It is sent even when the origin is not
// allowed, or a cache could hand that answer to an origin that is.
constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";

}  // namespace

// "*" counts only when it is the whole setting. Trailing slashes are dropped from listed items
// because a browser's Origin header has none. A setting of just "," leaves Listed with no origins,
// which allows nobody.
CorsPolicy CorsPolicy::from_setting(std::string_view setting) {
    CorsPolicy policy;
    setting = trim_http_blanks(setting);
    if (setting.empty()) return policy;
    if (setting == "*") {
        policy.mode_ = Mode::AnyOrigin;
        return policy;
    }
    policy.mode_ = Mode::Listed;
    while (true) {
        auto comma = setting.find(',');
        std::string_view item = trim_http_blanks(setting.substr(0, comma));
        while (!item.empty() && item.back() == '/') item.remove_suffix(1);
        if (!item.empty()) policy.origins_.emplace_back(item);
        if (comma == std::string_view::npos) break;
        setting.remove_prefix(comma + 1);
    }
    return policy;
}

std::string CorsPolicy::allowed_origin(const Request& request) const {
    if (mode_ == Mode::AnyOrigin) return "*";
    if (mode_ != Mode::Listed) return {};
    const std::string* origin = request.headers.find("origin");
    if (origin == nullptr) return {};
    // Echoes the request's spelling, not the setting's, because the browser compares the header
    // with its own origin exactly.
    for (const auto& allowed : origins_)
        if (iequals(allowed, *origin)) return *origin;
    return {};
}

Response CorsPolicy::preflight(const Request& request) const {
    Response response = Response::empty(200);
    if (mode_ == Mode::Off) return response;
    if (std::string origin = allowed_origin(request); !origin.empty()) {
        response.headers.add("access-control-allow-origin", std::move(origin));
        response.headers.add("access-control-allow-methods", "*");
        response.headers.add("access-control-allow-headers", "*");
    }
    response.headers.add("vary", std::string(kVary));
    return response;
}

void CorsPolicy::decorate(const Request& request, Response& response) const {
    if (mode_ == Mode::Off) return;
    if (std::string origin = allowed_origin(request); !origin.empty()) {
        // `set` replaces a value the handler may have given, while Vary below is added beside the
        // handler's own.
        response.headers.set("access-control-allow-origin", std::move(origin));
        response.headers.set("access-control-expose-headers", "*");
    }
    response.headers.add("vary", std::string(kVary));
}

}  // namespace zorv
