/*
 * Builds the login page as one string and answers the requests around it: showing the form, taking
 * its submission and logging out. Both page handlers go through render_login_page, which needs the
 * base path so that links and the form's target stay right when the application is served under a
 * prefix. Logging out touches two places, the session store in the application state and the
 * browser's cookie, and then redirects to the login page.
 */
#include "server/login.hpp"

#include <chrono>

#include "server/app_state.hpp"
#include "server/html_escape.hpp"
#include "server/http_date.hpp"
#include "server/request_context.hpp"
#include "server/sessions.hpp"
#include "server/vendor_assets.hpp"

namespace zorv {

namespace {

// The brand icon: a rounded gradient square with the white initial of RedaDod.
constexpr std::string_view kIcon =
    "data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
    "<defs><linearGradient id='g' x1='0%25' y1='0%25' x2='100%25' y2='100%25'>"
    "<stop offset='0%25' stop-color='%230d6efd'/><stop offset='100%25' stop-color='%236610f2'/>"
    "</linearGradient></defs><rect width='100' height='100' rx='20' ry='20' fill='url(%23g)'/>"
    "<text x='50' y='70' font-family='Arial, sans-serif' font-size='55' font-weight='bold' "
    "fill='white' text-anchor='middle'>R</text></svg>";

}  // namespace

// The two arguments are treated differently: base_path is escaped here, while alert_html is
// inserted as it is, so a caller must pass finished markup with its variable text already escaped.
// An empty alert_html leaves the form without a message.
std::string render_login_page(std::string_view base_path, std::string_view alert_html) {
    // Escaped once and reused, since the path lands inside double-quoted attributes. It is put
    // directly before "/login", so "/app" gives "/app/login" and an empty path gives "/login"; a
    // trailing slash would be doubled.
    std::string base = html_escape(base_path);
    std::string page;
    // A starting capacity that spares regrowth while the pieces are appended; it is no limit on
    // the page.
    page.reserve(4096);
    // These raw literals end at the first closing parenthesis followed directly by a double quote,
    // so markup added here must not contain that pair.
    page += R"(<!DOCTYPE html>
<html lang="en" data-bs-theme="auto">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Login - RedaDod</title>
    <link rel="icon" href=")";
    // The icon can stand in this double-quoted attribute because its SVG uses single quotes. Its
    // "#" and "%" are written %23 and %25, as a bare "#" would start the fragment of the data URL.
    page += kIcon;
    page += R"(">
    <link href=")" +
            base + std::string(vendor::kBootstrapCss) + R"(" rel="stylesheet">
    <link href=")" +
            base + R"(/zorv-bootstrap-bridge.css" rel="stylesheet">
    <link href=")" +
            base + std::string(vendor::kBootstrapIconsCss) + R"(" rel="stylesheet">
    <style>
        body {
            min-height: 100vh;
            display: flex;
            align-items: center;
            justify-content: center;
            background-color: var(--bs-body-bg);
        }
        .login-card {
            background-color: var(--bs-secondary-bg);
            border: 1px solid var(--bs-border-color);
            max-width: 400px;
            width: 100%;
        }
        .login-header {
            background-color: var(--bs-tertiary-bg);
            border-bottom: 1px solid var(--bs-border-color);
        }
        .brand-icon {
            font-size: 2rem;
            color: var(--bs-primary);
        }
        .form-control {
            background-color: var(--bs-tertiary-bg);
            border-color: var(--bs-border-color);
            color: var(--bs-body-color);
        }
        .form-control:focus {
            border-color: var(--bs-primary);
            box-shadow: 0 0 0 0.25rem rgba(13, 110, 253, 0.25);
        }
    </style>
</head>
<body>
    <div class="card login-card">
        <div class="card-header login-header text-center py-4">
            <i class="bi bi-briefcase-fill brand-icon"></i>
            <h4 class="mb-0 mt-2">RedaDod</h4>
        </div>
        <div class="card-body p-4">
            )";
    page += alert_html;
    page += R"(
            <form method="post" action=")" +
            base + R"(/login">
                <div class="mb-3">
                    <label for="username" class="form-label">Username</label>
                    <input type="text" class="form-control" id="username" name="username" required autofocus>
                </div>
                <div class="mb-3">
                    <label for="password" class="form-label">Password</label>
                    <input type="password" class="form-control" id="password" name="password" required>
                </div>
                <button type="submit" class="btn btn-primary w-100 mt-2">
                    <i class="bi bi-box-arrow-in-right"></i> Login
                </button>
            </form>
        </div>
    </div>
</body>
</html>
)";
    return page;
}

Response login_page(RequestContext& ctx) {
    return Response::html(render_login_page(ctx.base_path(), ""));
}

Response login_submit(RequestContext& ctx) {
    auto form = decode_form<LoginForm>(ctx);
    // On failure the error is itself a Response, so it goes back as the answer.
    if (!form) return std::move(form.error());
    // The text is escaped at this point because render_login_page does not escape the alert.
    std::string alert = "<div class=\"alert alert-danger\">" + html_escape(kLoginFailed) + "</div>";
    return Response::html(render_login_page(ctx.base_path(), alert));
}

Response logout(RequestContext& ctx) {
    // Prepared before the cookie is looked at, so a request without a session gets the same
    // redirect.
    Response response = Response::see_other(ctx.base_path() + "/login");
    if (auto session_id = ctx.cookie(kSessionCookie)) {
        // The session is removed on the server too, instead of relying on the browser to forget
        // its cookie.
        ctx.state().sessions.remove(*session_id);
        // A full year back, so the date has passed even for a client whose clock runs well behind.
        auto expired = ctx.state().clock->now() - std::chrono::hours(24 * 365);
        // Max-Age=0 makes current browsers drop the cookie, and Expires serves those that ignore
        // Max-Age. A browser replaces a cookie when name, domain and path agree, so Path here has
        // to match the one the cookie was set with.
        response.headers.add(
            "set-cookie",
            std::string(kSessionCookie) + "=; Path=/; Max-Age=0; Expires=" + http_date(expired));
    }
    return response;
}

}  // namespace zorv
