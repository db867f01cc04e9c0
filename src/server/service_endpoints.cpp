/*
 * Three small JSON answers and a redirect. Health and discovery are built from constants alone,
 * while the context list and the redirect read the shared application state.
 */
#include "server/service_endpoints.hpp"

#include <nlohmann/json.hpp>

#include "server/app_state.hpp"
#include "server/request_context.hpp"

namespace zorv {

Response health(RequestContext&) {
    // Members in ascending name order; the text never changes, so it is
    // written once.
    static const std::string body = nlohmann::json{
        {"service", kServiceName},
        {"status", "ok"},
        {"version", kServiceVersion}}.dump();
    return Response::json(body);
}

Response service_discovery(RequestContext&) {
    nlohmann::json body = {
        {"description", "Admin dashboard for Zorv Biz business data management"},
        {"name", kServiceName},
        {"protocol", "ui"},
        {"socket", "ui"},
        {"title", "Zorv Biz Admin UI"},
        {"version", kServiceVersion},
    };
    return Response::json(body.dump());
}

Response list_contexts(RequestContext& ctx) {
    const AppState& state = ctx.state();
    // ordered_json writes members in insertion order, where plain json sorts them by name.
    // Starting from array() makes an empty context list come out as [] and not null.
    nlohmann::ordered_json contexts = nlohmann::ordered_json::array();
    for (const auto& key : state.contexts)
        contexts.push_back(nlohmann::ordered_json{{"id", key}, {"name", key}});
    nlohmann::ordered_json body;
    body["contexts"] = std::move(contexts);
    body["default_context"] = state.default_context;
    return Response::json(body.dump());
}

Response root_redirect(RequestContext& ctx) {
    // The base path has no trailing slash: "/app" and context "default" give "/app/c/default".
    return Response::see_other(ctx.base_path() + "/c/" + ctx.state().default_context);
}

}  // namespace zorv
