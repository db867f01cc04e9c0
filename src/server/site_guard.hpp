#pragma once
// What keeps other web sites from acting through a visitor's browser:
//  - a request that may change state (any method but GET, HEAD and OPTIONS)
//    whose Origin names another site than the one it was sent to (scheme,
//    host and port against its Host), or whose Sec-Fetch-Site is
//    "cross-site", answers 403 before any handler; so does a GET under
//    /api/ with "Sec-Fetch-Site: cross-site". Origins the CORS setting
//    allows are let through;
//  - HTML answers may be framed only by the application itself and the
//    origins of ZORV_FRAME_ORIGINS, and carry nosniff and a same-origin
//    referrer policy.

#include <optional>
#include <string>
#include <string_view>

#include "server/cors.hpp"
#include "server/http_types.hpp"

namespace zorv {

class SiteGuard {
  public:
    // From ZORV_FRAME_ORIGINS: comma-separated origins ("https://shell.example");
    // items that are no origin are left out.
    static SiteGuard from_setting(std::string_view frame_origins);

    // The 403 answer for a request another site sent, else nullopt.
    std::optional<Response> refuse_cross_site(const Request& request, const CorsPolicy& cors) const;

    // Adds the security headers to an HTML answer; other answers stay as they are.
    void decorate(Response& response) const;

    // "frame-ancestors 'self' <origins>".
    const std::string& content_security_policy() const { return policy_; }

  private:
    std::string policy_ = "frame-ancestors 'self'";
};

// Whether the Origin header's value names the site the request was sent to:
// the scheme of X-Forwarded-Proto (else http), the host and port of Host,
// default ports filled in.
bool is_same_origin(std::string_view origin, const Request& request);

}  // namespace zorv
