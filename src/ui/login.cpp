/*
 * Builds the stand-alone login page and answers three requests: showing it, posting its form and
 * logging out. Both login handlers end in render_login_page, the first with an empty alert, the
 * second with the failure message once the form has decoded. The page is a chain of Html parts, in
 * which literals are markup and addresses are escaped texts. logout renders nothing: it ends the
 * session named by the request's cookie, expires that cookie and redirects to /login.
 */
#include "ui/login.hpp"

#include <chrono>

#include "server/app_state.hpp"
#include "server/http_date.hpp"
#include "server/request_context.hpp"
#include "server/sessions.hpp"
#include "ui/bridge_css.hpp"
#include "ui/markup.hpp"
#include "ui/vendor_assets.hpp"

namespace zorv {

namespace {

// The brand icon, an SVG data URL: a rounded square with a diagonal gradient
// and the white initial of RedaDod in its lower half.
constexpr std::string_view kIcon =
    "data:image/svg+xml,%3Csvg%20xmlns='http://www.w3.org/2000/svg'%20viewBox='0%200%20100%20"
    "100'%3E%3Cdefs%3E%3ClinearGradient%20id='g'%20x1='0%25'%20y1='0%25'%20x2='100%25'%20y2='"
    "100%25'%3E%3Cstop%20offset='0%25'%20stop-color='%230d6efd'/%3E%3Cstop%20offset='100%25'%"
    "20stop-color='%236610f2'/%3E%3C/linearGradient%3E%3C/defs%3E%3Crect%20width='100'%20heig"
    "ht='100'%20rx='20'%20ry='20'%20fill='url(%23g)'/%3E%3Ctext%20x='50'%20y='70'%20font-fami"
    "ly='Arial,%20sans-serif'%20font-size='55'%20font-weight='bold'%20fill='white'%20text-anc"
    "hor='middle'%3ER%3C/text%3E%3C/svg%3E";

}  // namespace

std::string render_login_page(std::string_view base_path, std::string_view alert_html) {
    // Escaped once here, then reused for the three style sheet links and the form action, since
    // appending an Html doesn't escape it again.
    const Html base(base_path);
    Html page = R"(<!DOCTYPE html>
<html lang="en" data-bs-theme="auto">
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <title>Login - RedaDod</title>
    <link rel="icon" href=")"_html;
    // Goes in as markup so that html_escape leaves the data URL alone; it holds no double quote,
    // which would end the href early.
    page += Html::markup(std::string(kIcon));
    page += R"(">
    <link href=")"_html +
            base + Html(vendor::kBootstrapCss) + R"(" rel="stylesheet">
    <link href=")"_html +
            base + Html(bootstrap_bridge_css_address()) + R"(" rel="stylesheet">
    <link href=")"_html +
            base + Html(vendor::kBootstrapIconsCss) + R"(" rel="stylesheet">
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
            )"_html;
    // Written as it is, so the caller must have escaped any text inside it.
    page += Html::markup(std::string(alert_html));
    page += R"(
            <form method="post" action=")"_html +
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
)"_html;
    // take() needs an rvalue and moves the string out, which spares a copy of the finished page.
    return std::move(page).take();
}

Response login_page(RequestContext& ctx) {
    return Response::html(render_login_page(ctx.base_path(), ""));
}

Response login_submit(RequestContext& ctx) {
    auto form = decode_form<LoginForm>(ctx);
    // A body that can't be decoded into LoginForm ends here, with the decoder's error as the
    // answer.
    if (!form) return std::move(form.error());
    // element escapes the message, which becomes an Html on the way in, but takes the attributes
    // as markup.
    const Html alert = element("div", kLoginFailed, "class=\"alert alert-danger\"");
    return Response::html(render_login_page(ctx.base_path(), alert.str()));
}

Response logout(RequestContext& ctx) {
    Response response = Response::see_other(ctx.base_path() + "/login");
    // Without a session cookie there is no session to end, and the answer is the bare redirect.
    if (auto session_id = ctx.cookie(kSessionCookie)) {
        ctx.state().sessions.remove(*session_id);
        // Expires lies 8760 hours (24 * 365) before the clock's now, for clients that ignore
        // Max-Age=0. A browser drops the cookie only if Path=/ matches the path it was set with.
        auto expired = ctx.state().clock->now() - std::chrono::hours(24 * 365);
        response.headers.add(
            "set-cookie",
            std::string(kSessionCookie) + "=; Path=/; Max-Age=0; Expires=" + http_date(expired));
    }
    return response;
}

}  // namespace zorv
