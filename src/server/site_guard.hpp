#pragma once
// What keeps other web sites from acting through a visitor's browser:
//  - a request that may change state (any method but GET, HEAD and OPTIONS)
//    whose Origin names another site than the one it was sent to (scheme,
//    host and port against its Host), or whose Sec-Fetch-Site is
//    "cross-site", answers 403 before any handler; so does a GET under
//    /api/ with "Sec-Fetch-Site: cross-site". Origins the CORS setting
//    allows are let through;
//  - every answer carries nosniff, and "Cache-Control: no-store" unless it
//    names its own caching (static files, the bridge style sheet);
//  - HTML answers carry a same-origin referrer policy and a strict
//    Content-Security-Policy: scripts run only with the answer's nonce (no
//    inline handlers, no other script element, however it got into the
//    page), no plugins, no <base>, forms post and scripts connect only to
//    the application, images only from it or data: URLs; they may be framed
//    only by the application itself and the origins of ZORV_FRAME_ORIGINS.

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

    // Adds the security headers to any answer; `script_nonce` is the nonce
    // the page's scripts carry, none when the answer built no page (its
    // policy then lets no script run).
    void decorate(Response& response, std::optional<std::string_view> script_nonce) const;

    // The Content-Security-Policy of a page whose scripts carry `script_nonce`.
    std::string page_policy(std::optional<std::string_view> script_nonce) const;

    // "frame-ancestors 'self' <origins>".
    const std::string& frame_ancestors() const { return frame_ancestors_; }

  private:
    std::string frame_ancestors_ = "frame-ancestors 'self'";
};

// Whether the Origin header's value names the site the request was sent to:
// the scheme of X-Forwarded-Proto (else http), the host and port of Host,
// default ports filled in.
bool is_same_origin(std::string_view origin, const Request& request);

}  // namespace zorv
