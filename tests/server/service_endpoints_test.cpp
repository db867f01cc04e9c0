/*
 * Sends requests through a TestApp and checks the service endpoints exactly: three JSON answers,
 * and the redirect from the root to the default context with and without a base path.
 */
#include "server/service_endpoints.hpp"

#include <gtest/gtest.h>

#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

TEST(ServiceEndpointsTest, JsonBodiesAreExact) {
    TestApp t;
    struct Case {
        std::string target;
        std::string body;
    };
    // Bodies are compared as whole strings, so key order and spacing count: the keys of each
    // object stand in alphabetical order.
    const std::vector<Case> cases = {
        {"/health", R"({"service":"zorv_biz","status":"ok","version":"0.5.0"})"},
        {"/.well-known/zorvservice.json",
         R"({"description":"Admin dashboard for Zorv Biz business data management","name":"zorv_biz","protocol":"ui","socket":"ui","title":"Zorv Biz Admin UI","version":"0.5.0"})"},
        {"/api/contexts",
         R"({"contexts":[{"id":"larkmoor","name":"larkmoor"},{"id":"pembry","name":"pembry"},{"id":"coldane","name":"coldane"}],"default_context":"larkmoor"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Response r = t.get(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "content-type"), "application/json");
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(ServiceEndpointsTest, RootRedirectsToTheDefaultContextUnderTheBasePath) {
    TestApp plain;
    Response r = plain.get("/");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(header_of(r, "location"), "/c/larkmoor");
    EXPECT_EQ(r.body, "");
    // The prefix ends in a slash and the path begins with one, yet `/crm/` and `/c/larkmoor` join
    // with a single slash.
    EXPECT_EQ(header_of(plain.get("/", {{"x-forwarded-prefix", "/crm/"}}), "location"),
              "/crm/c/larkmoor");
    // A base path given to the application itself needs no header.
    TestApp mounted("", {}, {}, "/app");
    EXPECT_EQ(header_of(mounted.get("/"), "location"), "/app/c/larkmoor");
}

}  // namespace
}  // namespace zorv::testing
