/*
 * Sends requests for the login page, the login form and logout through an in-process application,
 * and calls the page renderer and the session lookup directly where no full request is needed.
 * Each test builds its own TestApp; sessions and the clock are set on its state before the request
 * that depends on them. Responses are checked by status, header and pieces of the body. The
 * session tests share one rule: the cookie names an entry in the session store, and a lookup that
 * finds none yields the demo session.
 */
#include "ui/login.hpp"

#include <gtest/gtest.h>

#include "server/request_context.hpp"
#include "server/sessions.hpp"
#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(LoginTest, LoginPageLinksEverythingUnderTheBasePath) {
    TestApp t;
    Response root = t.get("/login");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(header_of(root, "content-type"), "text/html; charset=utf-8");
    // The pattern stops after "?v=", so the version value can change without touching the test.
    EXPECT_TRUE(contains(root.body, R"(href="/zorv-bootstrap-bridge.css?v=)"));
    EXPECT_TRUE(contains(root.body, R"(action="/login")"));
    EXPECT_TRUE(contains(root.body, R"(href="/static/vendor/bootstrap/css/bootstrap.min.css?v=)"));
    EXPECT_TRUE(contains(root.body, "<title>Login - RedaDod</title>"));
    EXPECT_FALSE(contains(root.body, "alert"));

    // The prefix header sets the base path for this one request: with /crm, the form action /login
    // becomes /crm/login, and the stylesheet links move the same way.
    Response mounted = t.get("/login", {{"X-Forwarded-Prefix", "/crm"}});
    EXPECT_TRUE(contains(mounted.body, R"(href="/crm/zorv-bootstrap-bridge.css?v=)"));
    EXPECT_TRUE(contains(mounted.body, R"(action="/crm/login")"));
    EXPECT_TRUE(contains(mounted.body,
                         R"(href="/crm/static/vendor/bootstrap-icons/bootstrap-icons.min.css?v=)"));
    // Nothing is loaded from another site.
    EXPECT_FALSE(contains(mounted.body, "https://"));
    EXPECT_FALSE(contains(mounted.body, "src=\"http"));
}

TEST(LoginTest, BasePathIsEscapedInThePage) {
    // The quote in the base path would end the action attribute early if it were written
    // unescaped.
    std::string page = render_login_page("/a\"b<c>", "");
    EXPECT_TRUE(contains(page, R"(action="/a&quot;b&lt;c&gt;/login")"));
    EXPECT_FALSE(contains(page, "/a\"b"));
}

TEST(LoginTest, LoginFormAlwaysAnswersWithTheAlertAndNoCookie) {
    TestApp t;
    // The second body has both fields present but empty, plus an unknown one. That still counts as
    // a complete form and gets the alert, whereas a body without the password field gets 422
    // below.
    for (auto body : {"username=admin&password=admin", "username=&password=&extra=1"}) {
        Response r = t.app->handle(form_post("/login", body));
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(contains(
            r.body, R"(<div class="alert alert-danger">Invalid username or password</div>)"));
        EXPECT_EQ(header_of(r, "set-cookie"), "<none>");
    }
    Response missing = t.app->handle(form_post("/login", "username=a"));
    EXPECT_EQ(missing.status, 422);
    EXPECT_EQ(missing.body, "Failed to deserialize form body: missing field `password`");
    Response json =
        t.app->handle(make_request("POST", "/login", {{"Content-Type", "application/json"}},
                                   R"({"username":"a","password":"b"})"));
    EXPECT_EQ(json.status, 415);
    EXPECT_EQ(json.body,
              "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
}

TEST(LoginTest, LogoutRemovesTheSessionAndSendsARemovalCookieOnlyWhenOneWasSent) {
    TestApp t;
    // The removal cookie's Expires is derived from this clock: 365 days before 2025-01-01 is
    // 2024-01-02, as 2024 was a leap year. The state holds only a pointer, so the clock has to
    // live through both requests.
    ManualClock clock = ManualClock::at_unix_seconds(1'735'689'600);  // 2025-01-01 00:00:00 UTC
    t.state->clock = &clock;
    t.state->sessions.insert(Session{"s1", "u1", "Ada", "pembry"});

    // Another cookie comes first, so the session cookie has to be found by name and not by
    // position.
    Response with = t.get(
        "/logout", {{"Cookie", "theme=dark; redadod_session=s1"}, {"X-Forwarded-Prefix", "/crm"}});
    EXPECT_EQ(with.status, 303);
    EXPECT_EQ(header_of(with, "location"), "/crm/login");
    EXPECT_EQ(with.headers.all("set-cookie").size(), 1u);
    EXPECT_EQ(header_of(with, "set-cookie"),
              "redadod_session=; Path=/; Max-Age=0; Expires=Tue, 02 Jan 2024 00:00:00 GMT");
    EXPECT_FALSE(t.state->sessions.find("s1").has_value());

    Response without = t.get("/logout", {{"Cookie", "theme=dark"}});
    EXPECT_EQ(without.status, 303);
    EXPECT_EQ(header_of(without, "location"), "/login");
    EXPECT_EQ(header_of(without, "set-cookie"), "<none>");
}

TEST(SessionsTest, CurrentUserIsTheCookiesSessionElseTheDemoSession) {
    TestApp t;
    t.state->sessions.insert(Session{"s1", "u1", "Ada", "pembry"});
    // Builds a request with the given headers and resolves its user. The lambda's deduced return
    // type is a plain value, so the result stays usable after the request, nonce and context are
    // gone.
    auto user_for = [&](std::initializer_list<std::pair<std::string, std::string>> headers) {
        Request r = make_request("GET", "/", headers);
        ScriptNonce nonce;
        RequestContext ctx(*t.state, r, {}, "", nonce);
        return current_user(ctx);
    };
    const Session demo{"demo-session", "demo", "Demo User", "default"};
    EXPECT_EQ(user_for({}), demo);
    // An unknown id, an empty id and an id in the wrong case all fall back to the demo session:
    // "S1" does not match the stored "s1".
    EXPECT_EQ(user_for({{"Cookie", "redadod_session=nobody"}}), demo);
    EXPECT_EQ(user_for({{"Cookie", "redadod_session="}}), demo);
    EXPECT_EQ(user_for({{"Cookie", "redadod_session=S1"}}), demo);
    Session found = user_for({{"Cookie", "a=b; redadod_session=s1"}});
    EXPECT_EQ(found, (Session{"s1", "u1", "Ada", "pembry"}));
    // The caller's copy outlives the entry.
    t.state->sessions.remove("s1");
    EXPECT_EQ(found.display_name, "Ada");
    EXPECT_EQ(user_for({{"Cookie", "redadod_session=s1"}}), demo);
}

}  // namespace
}  // namespace zorv::testing
