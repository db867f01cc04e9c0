/*
 * Checks what protects the application's pages from other web sites: which requests are refused
 * with 403 before a route runs, which headers an answer carries, and how the framing setting
 * enters the page policy. Most tests build a TestApp with a few extra routes and send it requests,
 * so the guard is seen working together with routing and CORS. The last test uses SiteGuard alone
 * and compares the header it writes with the policy text it reports. Policies are split into a map
 * by `directives`, so that single directives can be compared.
 */
#include "server/site_guard.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "server/request_context.hpp"
#include "server/router.hpp"
#include "server/test_app.hpp"
#include "support/temp_files.hpp"

namespace zorv::testing {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The handlers answer 200 to whatever reaches them, so a 403 in the table below means that the
// handler was not run. `/api/spend` is a GET on purpose: under `/api/` a cross-site read is
// refused too, while the same read of `/health` is answered.
void add_changing_routes(Router& r) {
    for (Method m : {Method::Post, Method::Put, Method::Delete, Method::Patch})
        r.add(m, "/c/:context/change", [](RequestContext&) { return Response::text("changed"); });
    r.get("/api/spend", [](RequestContext&) { return Response::text("spent"); });
}

// Fields are added one by one in the order given, on top of what make_request sets up.
Request request_with(const std::string& method, const std::string& target, const Fields& fields) {
    Request request = make_request(method, target);
    for (const auto& [name, value] : fields) request.headers.add(name, value);
    return request;
}

TEST(SiteGuardTest, OtherSitesCannotChangeStateThroughTheBrowser) {
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        Fields fields;
        int status;
        // Last and with a default, so that a case can leave it out; empty, it allows no other
        // origin.
        std::string cors = "";
    };
    const std::string change = "/c/larkmoor/change";
    const Case cases[] = {
        {"no Origin (not a browser form)", "POST", change, {{"Host", "app.local"}}, 200},
        {"same origin",
         "POST",
         change,
         {{"Host", "app.local:8080"}, {"Origin", "http://app.local:8080"}},
         200},
        {"same origin, default port spelt out",
         "POST",
         change,
         {{"Host", "app.local:80"}, {"Origin", "http://APP.local"}},
         200},
        {"same origin over https",
         "POST",
         change,
         {{"Host", "app.local"}, {"Origin", "https://app.local"}, {"X-Forwarded-Proto", "https"}},
         200},
        {"same origin, same-origin fetch",
         "PUT",
         change,
         {{"Host", "[::1]:8080"},
          {"Origin", "http://[::1]:8080"},
          {"Sec-Fetch-Site", "same-origin"}},
         200},
        {"another site",
         "POST",
         change,
         {{"Host", "app.local"}, {"Origin", "http://evil.example"}},
         403},
        {"another port",
         "DELETE",
         change,
         {{"Host", "app.local:8080"}, {"Origin", "http://app.local:8081"}},
         403},
        {"another scheme",
         "PATCH",
         change,
         {{"Host", "app.local"}, {"Origin", "http://app.local"}, {"X-Forwarded-Proto", "https"}},
         403},
        {"a sibling host",
         "POST",
         change,
         {{"Host", "app.local"},
          {"Origin", "http://sub.app.local"},
          {"Sec-Fetch-Site", "same-site"}},
         403},
        {"opaque origin", "POST", change, {{"Host", "app.local"}, {"Origin", "null"}}, 403},
        {"Origin but no Host", "POST", change, {{"Origin", "http://app.local"}}, 403},
        {"cross-site fetch without Origin",
         "POST",
         change,
         {{"Host", "app.local"}, {"Sec-Fetch-Site", "cross-site"}},
         403},
        {"cross-site before a 404", "POST", "/no/such", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"another site reads a page",
         "GET",
         "/health",
         {{"Host", "app.local"},
          {"Origin", "http://evil.example"},
          {"Sec-Fetch-Site", "cross-site"}},
         200},
        {"cross-site API call", "GET", "/api/spend", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"same-origin API call", "GET", "/api/spend", {{"Sec-Fetch-Site", "same-origin"}}, 200},
        {"API call by a tool", "GET", "/api/spend", {}, 200},
        {"preflight",
         "OPTIONS",
         change,
         {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}},
         200},
        {"an origin CORS allows",
         "POST",
         change,
         {{"Host", "app.local"},
          {"Origin", "https://shell.example"},
          {"Sec-Fetch-Site", "cross-site"}},
         200,
         "https://shell.example"},
        {"an origin CORS does not allow",
         "POST",
         change,
         {{"Host", "app.local"}, {"Origin", "https://evil.example"}},
         403,
         "https://shell.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The CORS setting is fixed when the application is built, so each case gets its own.
        TestApp t(c.cors, {}, add_changing_routes);
        Response r = t.app->handle(request_with(c.method, c.target, c.fields));
        EXPECT_EQ(r.status, c.status) << r.body;
    }
}

// The directives of a Content-Security-Policy, by name.
std::map<std::string, std::string> directives(const std::string& policy) {
    std::map<std::string, std::string> out;
    std::istringstream items(policy);
    for (std::string item; std::getline(items, item, ';');) {
        const std::size_t start = item.find_first_not_of(' ');
        // Skips blank pieces, such as the space left after a closing `; `.
        if (start == std::string::npos) continue;
        const std::size_t space = item.find(' ', start);
        // For the piece ` object-src 'none'` start is 1 and space is 11, which gives the name
        // `object-src` and the value `'none'`. With no space the count `space - start` is huge and
        // substr stops at the end of the piece, so the whole rest is the name. A name that comes
        // twice keeps its last value.
        out[item.substr(start, space - start)] =
            space == std::string::npos ? "" : item.substr(space + 1);
    }
    return out;
}

// A page as the page builders write one: its scripts carry the answer's nonce.
void add_page_route(Router& r) {
    r.get("/page", [](RequestContext& ctx) {
        // Asked for once and put on both tags; the answer's policy has to name this same value or
        // a browser would run neither script.
        const std::string open = "<script nonce=\"" + ctx.script_nonce() + "\">";
        return Response::html("<!DOCTYPE html>" + open + "a()</script>" + open + "b()</script>");
    });
    r.get("/api/data", [](RequestContext&) { return Response::json(R"({"a":1})"); });
}

// Loads one page three times from the same application: within an answer the policy and both
// script tags must share a nonce, and between answers it must change.
TEST(SiteGuardTest, APageRunsOnlyTheScriptsItsAnswerNamed) {
    TestApp t("", {}, add_page_route);
    std::set<std::string> nonces;
    for (int load = 0; load < 3; ++load) {
        Response page = t.get("/page");
        ASSERT_EQ(page.status, 200);
        // A non-const map, since `[]` is used to look up: a directive that is missing reads as an
        // empty string and fails its comparison instead of throwing.
        auto policy = directives(header_of(page, "content-security-policy"));
        const std::string& scripts = policy["script-src"];
        ASSERT_TRUE(scripts.starts_with("'nonce-") && scripts.ends_with("'")) << scripts;
        // `'nonce-` is 7 characters and the closing quote is 1, so `'nonce-abc'` gives `abc`. The
        // assertion above guarantees at least 8 characters, without which the subtraction would
        // wrap.
        const std::string nonce = scripts.substr(7, scripts.size() - 8);
        // 16 random bytes in base64url: nothing to escape in a header or attribute.
        EXPECT_EQ(nonce.size(), 22u);
        EXPECT_EQ(nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789-_"),
                  std::string::npos);
        // `<!DOCTYPE html>` is 15 characters long, so the first script tag starts at index 15.
        EXPECT_EQ(page.body.find("<script nonce=\"" + nonce + "\">a()"), 15u);
        EXPECT_NE(page.body.find("<script nonce=\"" + nonce + "\">b()"), std::string::npos);
        nonces.insert(nonce);
        EXPECT_EQ(policy["object-src"], "'none'");
        EXPECT_EQ(policy["base-uri"], "'none'");
        EXPECT_EQ(policy["form-action"], "'self'");
        EXPECT_EQ(policy["img-src"], "'self' data:");
        EXPECT_EQ(policy["connect-src"], "'self'");
        EXPECT_EQ(policy["default-src"], "'self'");
        EXPECT_EQ(policy["frame-ancestors"], "'self'");
        EXPECT_EQ(policy["style-src"].find("unsafe-eval"), std::string::npos);
        EXPECT_EQ(header_of(page, "cache-control"), "no-store");
        EXPECT_EQ(header_of(page, "x-content-type-options"), "nosniff");
        EXPECT_EQ(header_of(page, "referrer-policy"), "same-origin");
    }
    EXPECT_EQ(nonces.size(), 3u) << "a nonce was used twice";
}

TEST(SiteGuardTest, EveryAnswerCarriesNosniffAndOnlyFilesMayBeCached) {
    TempDir files;
    write_file(files.path() / "app.css", "body{}");
    TestApp t("", files.path(), add_page_route);

    // A page that drew no nonce runs no script at all.
    Response login = t.get("/login");
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(directives(header_of(login, "content-security-policy"))["script-src"], "'none'");

    struct Case {
        const char* name;
        Response answer;
        std::string cache;
    };
    // The answers are fetched while this table is being built; the loop below only looks at their
    // headers.
    const Case cases[] = {
        {"JSON", t.get("/api/data"), "no-store"},
        {"health", t.get("/health"), "no-store"},
        {"redirect", t.get("/"), "no-store"},
        {"no route", t.get("/nowhere"), "no-store"},
        {"cross-site refusal",
         t.app->handle(make_request("POST", "/logout",
                                    {{"Host", "app.local"}, {"Origin", "https://evil.example"}})),
         "no-store"},
        // Its own: revalidated with its ETag (pinned addresses are kept a year).
        {"static file", t.get("/static/app.css"), "no-cache"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(header_of(c.answer, "x-content-type-options"), "nosniff");
        EXPECT_EQ(header_of(c.answer, "content-security-policy"), "<none>");
        EXPECT_EQ(header_of(c.answer, "cache-control"), c.cache);
    }
}

TEST(SiteGuardTest, FramingOriginsJoinThePagePolicy) {
    // The list is split at commas. Spaces around an entry and the slash at its end go, and what is
    // not an origin is dropped: the quoted keyword, the empty entry after the last comma, and `x;
    // script-src *`, whose semicolon would otherwise end the directive and begin another.
    SiteGuard framed = SiteGuard::from_setting(
        " https://shell.example/, http://127.0.0.1:9000,'unsafe-inline', x; script-src *,");
    EXPECT_EQ(framed.frame_ancestors(),
              "frame-ancestors 'self' https://shell.example http://127.0.0.1:9000");
    Response answer = Response::html("<p>x</p>");
    // Called directly with a fixed nonce, so the whole header can be foretold.
    framed.decorate(answer, "abc");
    const std::string policy = header_of(answer, "content-security-policy");
    EXPECT_EQ(policy, framed.page_policy("abc"));
    EXPECT_TRUE(
        policy.ends_with("; frame-ancestors 'self' https://shell.example "
                         "http://127.0.0.1:9000"))
        << policy;
    // `directives` keeps the last value of a repeated name, so a `script-src *` let in from the
    // setting at the policy's end would show here.
    EXPECT_EQ(directives(policy)["script-src"], "'nonce-abc'");
}

}  // namespace
}  // namespace zorv::testing
