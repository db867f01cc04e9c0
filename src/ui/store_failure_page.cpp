/*
 * Answers a failed store request with status 503, choosing by path between a JSON object and a
 * page built by render_layout around the same message.
 */
#include "ui/store_failure_page.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "server/app_state.hpp"
#include "server/json_body.hpp"
#include "server/sessions.hpp"
#include "server/store_failure.hpp"
#include "ui/layout.hpp"
#include "ui/markup.hpp"

namespace zorv {

namespace {

constexpr int kUnavailable = 503;

std::string context_of(const RequestContext& ctx) {
    // The first path parameter named context wins, even if its value is empty.
    for (const auto& [name, value] : ctx.params())
        if (name == "context") return value;
    return ctx.state().default_context;
}

}  // namespace

Response store_failure_page(RequestContext& ctx, const AppError& error) {
    const std::string_view message = store_failure_message(error);
    // The closing slash counts: /api/tasks gets JSON, while a path such as /apis gets the page.
    if (ctx.request().path().starts_with("/api/")) {
        nlohmann::ordered_json body;
        body["error"] = message;
        return ordered_json_response(body, kUnavailable);
    }
    const std::string context = context_of(ctx);
    // The message is a text, so format_html escapes it; render_layout then writes content
    // unescaped.
    const Html content = format_html(
        "<h1>Record store unavailable</h1>\n"
        "<div class=\"alert alert-warning\" role=\"alert\">{}</div>\n",
        message);
    return Response::html(
        render_layout("Record store unavailable", current_user(ctx).display_name, content.str(),
                      context, std::nullopt, std::nullopt, ctx.base_path(), ctx.script_nonce()),
        kUnavailable);
}

}  // namespace zorv
