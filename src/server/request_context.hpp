#pragma once
// Everything a handler gets for one request: the shared state, the request,
// its path parameters (percent-decoded), query, cookies, base path and the
// nonce its page's scripts carry.

#include <optional>
#include <string>
#include <string_view>

#include "server/http_types.hpp"
#include "server/script_nonce.hpp"
#include "server/url_codec.hpp"

namespace zorv {

struct AppState;

class RequestContext {
  public:
    RequestContext(AppState& state, const Request& request, NameValues path_params,
                   std::string base_path, ScriptNonce& script_nonce);

    AppState& state() const { return state_; }
    const Request& request() const { return request_; }
    const std::string& body() const { return request_.body; }

    // A parameter of the route's path (":context", "*file_path"); a name the
    // route does not have is a programming error and throws.
    const std::string& param(std::string_view name) const;
    const NameValues& params() const { return params_; }

    // The first value of a query key, decoded like a form.
    std::optional<std::string> query(std::string_view key) const;
    const NameValues& query_pairs() const { return query_; }

    // The value of the request's first cookie of that name.
    std::optional<std::string> cookie(std::string_view name) const;
    const NameValues& cookies() const { return cookies_; }

    // The prefix every link, form target and redirect starts with; never
    // ends in "/", empty when the application is mounted at the root.
    const std::string& base_path() const { return base_path_; }

    // What every script element of this answer's page carries; the answer's
    // policy names it (server/script_nonce.hpp).
    const std::string& script_nonce() const { return script_nonce_.text(); }

  private:
    AppState& state_;
    const Request& request_;
    NameValues params_;
    NameValues query_;
    NameValues cookies_;
    std::string base_path_;
    ScriptNonce& script_nonce_;
};

}  // namespace zorv
