#pragma once
// One request in, one response out: the cross-site refusal first, then the
// static files under /static, then the router with its layers (path prefix,
// CORS) around every route and around the 404 and 405 answers; HTML answers
// get the security headers. No network code: the server calls it, and
// tests call it directly.

#include <filesystem>
#include <memory>

#include "server/cors.hpp"
#include "server/http_types.hpp"
#include "server/router.hpp"
#include "server/site_guard.hpp"
#include "server/static_files.hpp"

namespace zorv {

struct AppState;

class Application {
  public:
    Application(std::shared_ptr<AppState> state, Router router, CorsPolicy cors,
                std::filesystem::path static_dir, SiteGuard site = {});

    // Never throws: a handler that throws answers 500 with an ERROR log line.
    // For HEAD the body of the GET answer is kept; the server sends only its length.
    Response handle(const Request& request) const;

    // Whether the request can be answered without blocking, on the network thread.
    bool runs_inline(const Request& request) const;

    AppState& state() const { return *state_; }

  private:
    Response route(const Request& request) const;

    std::shared_ptr<AppState> state_;
    Router router_;
    CorsPolicy cors_;
    StaticFiles static_files_;
    SiteGuard site_;
};

// The rest of the path when it lies under "/static" ("" or "/..."), else nullopt.
std::optional<std::string_view> static_rest(std::string_view path);

}  // namespace zorv
