/*
 * Takes a request through fixed stages and turns whatever goes wrong on the way into an answer.
 * `handle` and `handle_busy` differ only in a flag that `respond` passes through `answer` to
 * `route`, where it picks the route's handler or its busy answer. `route` turns a handler's
 * StoreFailure into a 503; other exceptions reach the catch in `answer` and become a 500. `runs`
 * chooses the thread beforehand, so its checks have to stay in step with those in `answer`.
 */
#include "server/application.hpp"

#include <algorithm>
#include <exception>

#include "core/request_deadline.hpp"
#include "server/app_state.hpp"
#include "server/base_path.hpp"
#include "server/http_server.hpp"
#include "server/request_context.hpp"
#include "server/stdout_log.hpp"
#include "server/store_failure.hpp"

namespace zorv {

// "/static" gives "", "/static/app.js" gives "/app.js", and "/statics" gives nullopt because no
// slash follows the prefix. The result is a view into `path`, which has to outlive it.
std::optional<std::string_view> static_rest(std::string_view path) {
    constexpr std::string_view kStatic = "/static";
    if (!path.starts_with(kStatic)) return std::nullopt;
    std::string_view rest = path.substr(kStatic.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return rest;
}

PoolSize search_pool_size_for(unsigned processors) {
    // Half the processors at most, so that searches leave pages at least one
    // processor's worth of time, even on a machine of two or three.
    const unsigned threads = std::clamp(processors / 2, 1u, 4u);
    // 6 processors give 3 threads and 6 waiting searches, and 16 are capped at 4 and 8. With 0 or
    // 1 the half is 0, which the clamp raises to one thread.
    return {threads, 2 * threads};
}

// `search_pool_` is declared last and so destroyed first: its destructor runs the waiting jobs and
// joins the threads while the router, the state and the other members still exist. Keep it last.
Application::Application(std::shared_ptr<AppState> state, Router router, CorsPolicy cors,
                         std::filesystem::path static_dir, SiteGuard site,
                         std::optional<PoolSize> search_pool)
    : state_(std::move(state)),
      router_(std::move(router)),
      cors_(std::move(cors)),
      static_files_(std::move(static_dir)),
      site_(std::move(site)),
      search_pool_(std::make_unique<BoundedPool>(
          search_pool.value_or(search_pool_size_for(available_processors())), kSearchPoolNice)) {}

Runs Application::runs(const Request& request) const {
    // Static files are read from the local disk and never wait on the record
    // store: a stalled store must not hold up a page's scripts and styles.
    if (static_rest(request.path())) return Runs::Inline;
    if (request.method == Method::Options) return Runs::Inline;
    auto match = router_.match(request.method, request.path());
    return match.kind == Router::Match::Kind::Found ? match.route->runs : Runs::Inline;
}

Response Application::handle(const Request& request) const {
    return respond(request, false);
}

Response Application::handle_busy(const Request& request) const {
    return respond(request, true);
}

Response Application::respond(const Request& request, bool busy) const {
    ScriptNonce nonce;
    Response response = answer(request, busy, nonce);
    // Has to follow `answer`: the page draws the nonce while it is being built, and the headers
    // must name that same one.
    site_.decorate(response, nonce.drawn());
    return response;
}

Response Application::answer(const Request& request, bool busy, ScriptNonce& nonce) const {
    try {
        // A refusal or a static file returns from here without CORS headers; a preflight adds its
        // own, and only what `route` returns is decorated below.
        if (auto refused = site_.refuse_cross_site(request, cors_)) return *std::move(refused);
        if (auto rest = static_rest(request.path())) return static_files_.serve(request, *rest);
        if (request.method == Method::Options) return cors_.preflight(request);
        Response response = route(request, busy, nonce);
        cors_.decorate(request, response);
        return response;
    } catch (...) {
        return answer_thrown(request, std::current_exception());
    }
}

Response Application::answer_thrown(const Request& request, std::exception_ptr thrown) const {
    std::string text = "unknown exception";
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        // what() may be null in a careless exception type.
        if (const char* what = e.what()) text = what;
    } catch (...) {
    }
    log_error(kLogTarget, "Handler failed: {} {}: {}", request.method_text, request.path(), text);
    return internal_error(request);
}

// Decorates the answer itself because `answer_thrown` can also be called outside `handle`. Within
// `handle`, `respond` decorates the same response again, so SiteGuard::decorate has to bear a
// second pass.
Response Application::internal_error(const Request& request) const {
    Response failed = Response::text("Internal Server Error", 500);
    cors_.decorate(request, failed);
    site_.decorate(failed, std::nullopt);
    return failed;
}

Response Application::answer_store_failure(RequestContext& ctx, const AppError& error) const {
    log_warn(kLogTarget, "{} {} answered 503, the record store failed it: {}",
             ctx.request().method_text, ctx.request().path(), error.log_text());
    const auto& answer = router_.store_failure_answer();
    // Runs under the handler's deadline, which is still in scope. If this answer throws, even a
    // StoreFailure, the request ends as a 500.
    Response response = answer ? answer(ctx, error)
                               : Response::text(std::string(store_failure_message(error)), 503);
    // Set afterwards so that the page builder's own status does not matter.
    response.status = 503;
    return std::move(response).with_header("retry-after", std::string(kStoreRetryAfterSeconds));
}

Response Application::route(const Request& request, bool busy, ScriptNonce& nonce) const {
    auto match = router_.match(request.method, request.path());
    switch (match.kind) {
        case Router::Match::Kind::NotFound:
            return Response::empty(404);
        case Router::Match::Kind::MethodNotAllowed:
            return Response::empty(405).with_header("allow", match.allow);
        case Router::Match::Kind::Found:
            break;
    }
    NameValues params;
    for (auto& [name, raw] : match.params) {
        // The checks below work on the decoded value: "%FF" is plain ASCII in the path but decodes
        // to a byte that is not valid UTF-8, so it is answered 400.
        std::string value = percent_decode(raw);
        if (!is_valid_utf8(value))
            return Response::text("Invalid URL: Invalid UTF-8 in `" + name + "`", 400);
        // Only the application's own tenants reach the record store.
        if (name == "context" && !state_->is_context(value))
            return Response::text("Context not found", 404);
        params.emplace_back(name, std::move(value));
    }
    RequestContext ctx(*state_, request, std::move(params), request_base_path(request, *state_),
                       nonce);
    if (!busy) {
        // Every record-store call the handler makes shares one deadline,
        // counted from the request's arrival: a request that waited for a
        // thread past it is answered at once, as the store not answering.
        RequestDeadline deadline(request.arrived);
        try {
            return match.route->handler(ctx);
        } catch (const StoreFailure& failure) {
            return answer_store_failure(ctx, failure.error());
        }
    }
    // The busy answer runs without a RequestDeadline and outside the StoreFailure catch, so a
    // store failure in it would become a 500.
    if (match.route->busy) return match.route->busy(ctx);
    return Response::text("Service Unavailable", 503);
}

}  // namespace zorv
