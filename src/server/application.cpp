#include "server/application.hpp"

#include <exception>

#include "server/app_state.hpp"
#include "server/base_path.hpp"
#include "server/request_context.hpp"
#include "server/stdout_log.hpp"

namespace zorv {

std::optional<std::string_view> static_rest(std::string_view path) {
    constexpr std::string_view kStatic = "/static";
    if (!path.starts_with(kStatic)) return std::nullopt;
    std::string_view rest = path.substr(kStatic.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return rest;
}

Application::Application(std::shared_ptr<AppState> state, Router router, CorsPolicy cors,
                         std::filesystem::path static_dir, SiteGuard site)
    : state_(std::move(state)),
      router_(std::move(router)),
      cors_(std::move(cors)),
      static_files_(std::move(static_dir)),
      site_(std::move(site)) {}

bool Application::runs_inline(const Request& request) const {
    // Static files are read from the local disk and never wait on the record
    // store: a stalled store must not hold up a page's scripts and styles.
    if (static_rest(request.path())) return true;
    if (request.method == Method::Options) return true;
    auto match = router_.match(request.method, request.path());
    return match.kind != Router::Match::Kind::Found || match.route->runs == Runs::Inline;
}

Response Application::handle(const Request& request) const {
    try {
        if (auto refused = site_.refuse_cross_site(request, cors_)) return *std::move(refused);
        if (auto rest = static_rest(request.path())) {
            Response response = static_files_.serve(request.method, *rest);
            site_.decorate(response);
            return response;
        }
        if (request.method == Method::Options) return cors_.preflight(request);
        Response response = route(request);
        cors_.decorate(request, response);
        site_.decorate(response);
        return response;
    } catch (const std::exception& e) {
        log_error(kLogTarget, "Handler failed: {} {}: {}", request.method_text, request.path(),
                  e.what());
    } catch (...) {
        log_error(kLogTarget, "Handler failed: {} {}: unknown exception", request.method_text,
                  request.path());
    }
    Response failed = Response::text("Internal Server Error", 500);
    cors_.decorate(request, failed);
    return failed;
}

Response Application::route(const Request& request) const {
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
        std::string value = percent_decode(raw);
        if (!is_valid_utf8(value))
            return Response::text("Invalid URL: Invalid UTF-8 in `" + name + "`", 400);
        // Only the application's own tenants reach the record store.
        if (name == "context" && !state_->is_context(value))
            return Response::text("Context not found", 404);
        params.emplace_back(name, std::move(value));
    }
    RequestContext ctx(*state_, request, std::move(params), request_base_path(request, *state_));
    return match.route->handler(ctx);
}

}  // namespace zorv
