#pragma once
// One request in, one response out: the cross-site refusal first, then the
// static files under /static, then the router with its layers (path prefix,
// CORS) around every route and around the 404 and 405 answers; every answer
// gets the security headers, and a page's policy names the nonce its scripts
// were given (server/site_guard.hpp). A handler that throws StoreFailure (the record
// store failed its page) answers 503 with Retry-After. Each handler runs
// inside a RequestDeadline, so all its record-store calls share one time
// limit. No network code: the server calls it, and tests call it directly.
// Searches run on the application's own small pool with a bounded queue (the
// server posts them there), so however many come at once they take none of
// the handler threads the other pages need.

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "server/bounded_pool.hpp"
#include "server/cors.hpp"
#include "server/http_types.hpp"
#include "server/router.hpp"
#include "server/script_nonce.hpp"
#include "server/site_guard.hpp"
#include "server/static_files.hpp"

namespace zorv {

struct AppState;

// The search pool for a machine of `processors`: half of them, 1 to 4
// threads, and twice as many searches waiting.
PoolSize search_pool_size_for(unsigned processors);

// How much lower than the other threads the search pool's run (nice steps):
// when processors are short, pages go first and searches take what is left.
constexpr int kSearchPoolNice = 10;

class Application {
  public:
    // `search_pool`: by default sized for the processors the process may use.
    Application(std::shared_ptr<AppState> state, Router router, CorsPolicy cors,
                std::filesystem::path static_dir, SiteGuard site = {},
                std::optional<PoolSize> search_pool = std::nullopt);

    // Never throws: a handler that throws answers 500 with an ERROR log line.
    // For HEAD the body of the GET answer is kept; the server sends only its length.
    Response handle(const Request& request) const;

    // The answer to a request whose handling threw, in `handle` or past it
    // (the answer could not be handed back to the connection): 500 with an
    // ERROR line naming what was thrown, "unknown exception" when it says
    // nothing.
    Response answer_thrown(const Request& request, std::exception_ptr thrown) const;

    // The answer when the request's pool is full: the route's busy answer
    // (503), with every check of `handle` before it. Never blocks.
    Response handle_busy(const Request& request) const;

    // Where the request runs: on the network thread (static files, OPTIONS,
    // answers without a route, Inline routes), on the handler pool, or on
    // the search pool.
    Runs runs(const Request& request) const;
    bool runs_inline(const Request& request) const { return runs(request) == Runs::Inline; }

    // Where OnSearchPool requests run (`handle` on one of its threads).
    BoundedPool& search_pool() const { return *search_pool_; }

    AppState& state() const { return *state_; }

  private:
    // `answer` with the headers every answer carries (SiteGuard::decorate).
    Response respond(const Request& request, bool busy) const;
    Response answer(const Request& request, bool busy, ScriptNonce& nonce) const;
    Response route(const Request& request, bool busy, ScriptNonce& nonce) const;
    Response internal_error(const Request& request) const;
    // 503 with Retry-After for a handler that threw StoreFailure, logged.
    Response answer_store_failure(RequestContext& ctx, const AppError& error) const;

    std::shared_ptr<AppState> state_;
    Router router_;
    CorsPolicy cors_;
    StaticFiles static_files_;
    SiteGuard site_;
    std::unique_ptr<BoundedPool> search_pool_;
};

// The rest of the path when it lies under "/static" ("" or "/..."), else nullopt.
std::optional<std::string_view> static_rest(std::string_view path);

}  // namespace zorv
