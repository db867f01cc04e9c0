#include "server/site_guard.hpp"

#include <gtest/gtest.h>

#include "server/request_context.hpp"
#include "server/router.hpp"
#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

void add_changing_routes(Router& r) {
    for (Method m : {Method::Post, Method::Put, Method::Delete, Method::Patch})
        r.add(m, "/c/:context/change", [](RequestContext&) { return Response::text("changed"); });
    r.get("/api/spend", [](RequestContext&) { return Response::text("spent"); });
}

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
        TestApp t(c.cors, {}, add_changing_routes);
        Response r = t.app->handle(request_with(c.method, c.target, c.fields));
        EXPECT_EQ(r.status, c.status) << r.body;
    }
}

TEST(SiteGuardTest, HtmlAnswersCarryTheSecurityHeaders) {
    TestApp t;
    Response page = t.get("/login");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(header_of(page, "x-content-type-options"), "nosniff");
    EXPECT_EQ(header_of(page, "referrer-policy"), "same-origin");
    EXPECT_EQ(header_of(page, "content-security-policy"), "frame-ancestors 'self'");
    Response json = t.get("/health");
    EXPECT_EQ(header_of(json, "content-security-policy"), "<none>");

    SiteGuard framed = SiteGuard::from_setting(
        " https://shell.example/, http://127.0.0.1:9000,'unsafe-inline', x; script-src *,");
    EXPECT_EQ(framed.content_security_policy(),
              "frame-ancestors 'self' https://shell.example http://127.0.0.1:9000");
    Response answer = Response::html("<p>x</p>");
    framed.decorate(answer);
    EXPECT_EQ(header_of(answer, "content-security-policy"), framed.content_security_policy());
}

}  // namespace
}  // namespace zorv::testing
