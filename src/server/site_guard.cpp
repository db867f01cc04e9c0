/*
 * Judges requests by their headers and writes the headers that limit what a browser may do with an
 * answer. from_setting builds a guard whose one piece of state, the frame-ancestors directive,
 * page_policy later puts at the end of each policy. refuse_cross_site works before a handler: it
 * weighs the method, path, CORS setting and Sec-Fetch-Site, and asks is_same_origin to compare the
 * Origin with the Host. decorate works on the finished answer, since it reads the content type and
 * cache-control already set there.
 */
#include "server/site_guard.hpp"

#include <algorithm>
#include <cctype>

#include "server/http_blanks.hpp"
#include "server/stdout_log.hpp"

namespace zorv {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view default_port(std::string_view scheme) {
    return scheme == "https" ? "443" : "80";
}

// Both parts are normalised so that they compare as plain strings: the host in lower case, the
// port without leading zeros.
struct HostPort {
    std::string host;
    std::string port;  // empty when none was given
};

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt for anything else.
std::optional<HostPort> split_host_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view host = text, port;
    // A bracketed IPv6 address has colons of its own, so the port is looked for only after the
    // bracket: "[::1]:8080" gives host "[::1]" and port "8080".
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(0, close + 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    // An empty port passes, so "host:" counts as a host with no port given.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '\\' || c == 0x7f)
            return std::nullopt;
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    return HostPort{lower(host), std::string(port)};
}

// The slash keeps out paths that merely begin alike, such as "/apix".
bool is_api_path(std::string_view path) {
    return path == "/api" || path.starts_with("/api/");
}

bool may_change_state(Method method) {
    return method != Method::Get && method != Method::Head && method != Method::Options;
}

// "http(s)://host[:port]" with nothing after it.
bool is_origin_shaped(std::string_view origin) {
    std::string_view rest;
    if (origin.starts_with("https://"))
        rest = origin.substr(8);
    else if (origin.starts_with("http://"))
        rest = origin.substr(7);
    else
        return false;
    // Accepted items are copied into the policy header, where a space or ";" would begin another
    // source or directive; this character set excludes both.
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
               c == '*' || c == '[' || c == ']';
    });
}

}  // namespace

bool is_same_origin(std::string_view origin, const Request& request) {
    const std::string* host_header = request.headers.find("host");
    if (host_header == nullptr) return false;
    std::string scheme = "http";
    // Behind a proxy that ends TLS, this header must say "https"; without it the scheme stays http
    // and an https Origin does not match.
    if (const std::string* proto = request.headers.find("x-forwarded-proto")) {
        std::string p = lower(trim_http_blanks(*proto));
        if (p == "https" || p == "http") scheme = p;
    }
    std::string origin_text = lower(trim_http_blanks(origin));
    std::string prefix = scheme + "://";
    // An Origin of "null" ends here too, so it never counts as the same site.
    if (!origin_text.starts_with(prefix)) return false;
    auto theirs = split_host_port(std::string_view(origin_text).substr(prefix.size()));
    auto ours = split_host_port(trim_http_blanks(*host_header));
    if (!theirs || !ours) return false;
    // Under https, "a.example" and "a.example:443" both come out as port 443 and match.
    auto port_of = [&](const HostPort& hp) {
        return hp.port.empty() ? std::string(default_port(scheme)) : hp.port;
    };
    return theirs->host == ours->host && port_of(*theirs) == port_of(*ours);
}

SiteGuard SiteGuard::from_setting(std::string_view frame_origins) {
    SiteGuard guard;
    while (!frame_origins.empty()) {
        auto comma = frame_origins.find(',');
        std::string_view item = trim_http_blanks(frame_origins.substr(0, comma));
        while (!item.empty() && item.back() == '/') item.remove_suffix(1);
        if (is_origin_shaped(item)) {
            guard.frame_ancestors_ += ' ';
            guard.frame_ancestors_ += item;
        } else if (!item.empty()) {
            log_warn(kLogTarget, "ZORV_FRAME_ORIGINS: ignoring '{}', which is no origin", item);
        }
        if (comma == std::string_view::npos) break;
        frame_origins.remove_prefix(comma + 1);
    }
    return guard;
}

std::optional<Response> SiteGuard::refuse_cross_site(const Request& request,
                                                     const CorsPolicy& cors) const {
    bool changes_state = may_change_state(request.method);
    // HEAD, OPTIONS and any GET outside the API pass without a look at their headers.
    if (!changes_state && !(request.method == Method::Get && is_api_path(request.path())))
        return std::nullopt;
    const std::string* origin = request.headers.find("origin");
    // This comes before the Sec-Fetch-Site test because browsers mark requests from an allowed
    // foreign origin as cross-site too.
    if (origin != nullptr && cors.allows_origin(request)) return std::nullopt;
    const std::string* fetch_site = request.headers.find("sec-fetch-site");
    bool cross_site = fetch_site != nullptr && iequals(trim_http_blanks(*fetch_site), "cross-site");
    // Without the cross-site mark, a GET passes whatever its Origin, and a state-changing request
    // passes if it has no Origin, as clients other than browsers often send none.
    if (!cross_site && (!changes_state || origin == nullptr || is_same_origin(*origin, request)))
        return std::nullopt;
    log_warn(kLogTarget, "Refused a cross-site request: {} {} from {}", request.method_text,
             request.path(), origin != nullptr ? *origin : std::string("another site"));
    return Response::text("Forbidden: cross-site request", 403);
}

std::string SiteGuard::page_policy(std::optional<std::string_view> script_nonce) const {
    std::string policy = "default-src 'self'; script-src ";
    if (script_nonce) {
        policy += "'nonce-";
        policy += *script_nonce;
        policy += '\'';
    } else {
        policy += "'none'";
    }
    // Styles stay open to the style attributes Bootstrap's scripts and the
    // pages set; what a style can do is bounded by the rest of the policy.
    policy +=
        "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
        "connect-src 'self'; media-src 'self' blob:; object-src 'none'; base-uri 'none'; "
        "form-action 'self'; ";
    // The text so far ends in "; ", so the directive can follow directly.
    policy += frame_ancestors_;
    return policy;
}

void SiteGuard::decorate(Response& response, std::optional<std::string_view> script_nonce) const {
    response.headers.set("x-content-type-options", "nosniff");
    // Pages and answers hold one person's tenant data: no browser or shared
    // cache keeps them. Static files and the bridge style sheet name their
    // own caching.
    if (response.headers.find("cache-control") == nullptr)
        response.headers.set("cache-control", "no-store");
    const std::string* type = response.headers.find("content-type");
    // The prefix test also accepts a type with parameters, such as "text/html; charset=utf-8".
    if (type == nullptr || !lower(*type).starts_with("text/html")) return;
    response.headers.set("referrer-policy", "same-origin");
    response.headers.set("content-security-policy", page_policy(script_nonce));
}

}  // namespace zorv
