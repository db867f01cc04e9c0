#pragma once
// Cross-origin access, from the ZORV_CORS_ORIGINS setting:
//  - unset or empty: no access-control headers (same-origin pages need none);
//  - "*": any origin may read every answer;
//  - "https://a.example, https://b.example": those origins, echoed back.
// Credentials are never allowed.

#include <string>
#include <string_view>
#include <vector>

#include "server/http_types.hpp"

namespace zorv {

class CorsPolicy {
  public:
    static CorsPolicy from_setting(std::string_view setting);

    // The answer to OPTIONS on any path outside /static: 200, empty body.
    Response preflight(const Request& request) const;
    // Adds the access-control headers to a handler's answer.
    void decorate(const Request& request, Response& response) const;
    // Whether the request's Origin is one the setting allows ("*": any).
    bool allows_origin(const Request& request) const { return !allowed_origin(request).empty(); }

  private:
    enum class Mode { Off, AnyOrigin, Listed };
    // The origin to allow for this request, empty for none.
    std::string allowed_origin(const Request& request) const;

    Mode mode_ = Mode::Off;
    std::vector<std::string> origins_;
};

}  // namespace zorv
