/*
 * Sends requests through a whole TestApp and checks what the application does around its handlers:
 * CORS headers, context lookup, path decoding, the base path, error answers and the choice of what
 * runs inline. The probe routes echo what reached them or throw, so a response shows whether a
 * handler ran and with which values. The tests give TestApp the CORS setting first, the routes to
 * add third and the base path fourth. Each test builds its own application; the log set up in the
 * throwing-handler test is the one thing outside it, and that test shuts it down again.
 */
#include "server/application.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "server/request_context.hpp"
#include "server/router.hpp"
#include "server/stdout_log.hpp"
#include "server/store_failure.hpp"
#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

// Expected whenever a CORS setting is given, even for an origin that is not listed. The answer
// depends on these request headers, so a cache must not reuse it for another origin.
constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";

void add_probe_routes(Router& r) {
    r.get("/c/:context/probe", [](RequestContext& ctx) {
        // The separator keeps an empty base path visible: "larkmoor|" means that the prefix was
        // empty.
        return Response::text(ctx.param("context") + "|" + ctx.base_path());
    });
    // Has a context parameter outside the /c/ prefix, to show that the context check covers such
    // routes too.
    r.get("/api/probe/:context/:entity_type/:entity_id",
          [](RequestContext& ctx) { return Response::text(ctx.param("entity_id")); });
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void.
    r.get("/boom",
          [](RequestContext&) -> Response { throw std::runtime_error("store went away"); });
}

TEST(ApplicationTest, AnyOriginSettingGivesTheOpenCorsHeadersOnEveryAnswer) {
    TestApp t("*", {}, add_probe_routes);
    for (auto target : {"/health", "/no/such/path"}) {
        SCOPED_TRACE(target);
        Response r = t.get(target);
        EXPECT_EQ(header_of(r, "access-control-allow-origin"), "*");
        EXPECT_EQ(header_of(r, "access-control-expose-headers"), "*");
        EXPECT_EQ(header_of(r, "vary"), kVary);
        // Browsers reject a wildcard origin on requests with credentials, so the two headers would
        // not work together.
        EXPECT_EQ(header_of(r, "access-control-allow-credentials"), "<none>");
    }
    // The path exists but not for PUT. The refusal carries the CORS headers too, and Allow names
    // HEAD beside GET.
    Response not_allowed = t.app->handle(make_request("PUT", "/health"));
    EXPECT_EQ(not_allowed.status, 405);
    EXPECT_EQ(header_of(not_allowed, "allow"), "GET,HEAD");
    EXPECT_EQ(header_of(not_allowed, "access-control-allow-origin"), "*");
    EXPECT_EQ(not_allowed.body, "");

    // A preflight gets the same 200 for a path that has no route, so it is answered without
    // looking for one.
    for (auto target : {"/c/larkmoor/persons/new", "/not/a/route"}) {
        SCOPED_TRACE(target);
        Response pre = t.app->handle(make_request("OPTIONS", target));
        EXPECT_EQ(pre.status, 200);
        EXPECT_EQ(pre.body, "");
        EXPECT_EQ(header_of(pre, "access-control-allow-origin"), "*");
        EXPECT_EQ(header_of(pre, "access-control-allow-methods"), "*");
        EXPECT_EQ(header_of(pre, "access-control-allow-headers"), "*");
        EXPECT_EQ(header_of(pre, "vary"), kVary);
        EXPECT_EQ(header_of(pre, "access-control-max-age"), "<none>");
    }
}

TEST(ApplicationTest, WithoutCorsSettingNoAccessControlHeadersAreSent) {
    TestApp t("", {}, add_probe_routes);
    Response pre =
        t.app->handle(make_request("OPTIONS", "/health", {{"Origin", "https://evil.example"}}));
    // OPTIONS is still answered with an empty 200 when CORS is off; only the headers are gone.
    EXPECT_EQ(pre.status, 200);
    EXPECT_EQ(pre.body, "");
    Response r = t.get("/health", {{"Origin", "https://evil.example"}});
    // Checks by prefix over all fields, so an access-control header that no other test names is
    // caught as well.
    for (const Response* resp : {&pre, &r})
        for (const auto& [name, value] : resp->headers.fields())
            EXPECT_FALSE(name.starts_with("access-control-")) << name;
}

TEST(ApplicationTest, ListedOriginsAreEchoedAndOthersGetNothing) {
    TestApp t("https://a.example, https://b.example/", {}, add_probe_routes);
    Response ok = t.get("/health", {{"Origin", "https://b.example"}});
    EXPECT_EQ(header_of(ok, "access-control-allow-origin"), "https://b.example");
    EXPECT_EQ(header_of(ok, "vary"), kVary);
    Response other = t.get("/health", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(header_of(other, "access-control-allow-origin"), "<none>");
    // Vary is sent even without an allowed origin; otherwise a cached copy of this answer could be
    // served to a listed origin.
    EXPECT_EQ(header_of(other, "vary"), kVary);
    Response pre =
        t.app->handle(make_request("OPTIONS", "/login", {{"Origin", "https://a.example"}}));
    EXPECT_EQ(header_of(pre, "access-control-allow-origin"), "https://a.example");
    EXPECT_EQ(header_of(pre, "access-control-allow-methods"), "*");
}

TEST(ApplicationTest, HeadIsServedByGetAndKeepsTheHeaders) {
    TestApp t;
    Response r = t.app->handle(make_request("HEAD", "/health"));
    EXPECT_EQ(r.status, 200);
    // The content type is that of the health answer, so HEAD goes through the GET route.
    EXPECT_EQ(header_of(r, "content-type"), "application/json");
}

TEST(ApplicationTest, UnknownContextAnswers404BeforeAnyHandlerRuns) {
    TestApp t("", {}, add_probe_routes);
    EXPECT_EQ(t.get("/c/larkmoor/probe").body, "larkmoor|");
    EXPECT_EQ(t.get("/c/coldane/probe").status, 200);
    // Names must match exactly: a change of case is unknown, and "default" is not special. The
    // probe would echo its parameters, so the fixed text shows that it did not run.
    for (auto target : {"/c/default/probe", "/c/LARKMOOR/probe", "/c/other-tenant/probe",
                        "/api/probe/nope/persons/0a1b"}) {
        SCOPED_TRACE(target);
        Response r = t.get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "Context not found");
    }
    EXPECT_EQ(t.get("/api/probe/pembry/persons/0a1b").body, "0a1b");
}

TEST(ApplicationTest, PathParametersArePercentDecodedAndMustBeUtf8) {
    TestApp t("", {}, add_probe_routes);
    // The path is split into segments before decoding, so %2F becomes a slash inside the parameter
    // and does not start a new segment.
    EXPECT_EQ(t.get("/api/probe/pembry/persons/a%2Fb%20c").body, "a/b c");
    // The byte FF cannot occur in UTF-8, and the answer names the parameter that held it.
    Response bad = t.get("/api/probe/pembry/persons/%FF");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `entity_id`");
}

TEST(ApplicationTest, BasePathReachesTheHandler) {
    // Trailing slashes are cut from the setting, and from the forwarded prefix, which wins over
    // the setting for its request.
    TestApp t("", {}, add_probe_routes, "/app///");
    EXPECT_EQ(t.get("/c/pembry/probe").body, "pembry|/app");
    EXPECT_EQ(t.get("/c/pembry/probe", {{"X-Forwarded-Prefix", "/crm/"}}).body, "pembry|/crm");
}

TEST(ApplicationTest, AThrowingHandlerAnswers500AndLogsAnError) {
    std::vector<std::string> lines;
    // The sink writes into the local vector, so the log is shut down before the assertions: a
    // failing ASSERT leaves the test at once, and the sink must not outlive lines.
    setup_stdout_log(*LogFilter::parse("warn"), false,
                     [&](std::string_view line) { lines.emplace_back(line); });
    TestApp t("*", {}, add_probe_routes);
    Response r = t.get("/boom");
    shutdown_stdout_log();
    EXPECT_EQ(r.status, 500);
    // The 500 passes through the same CORS step, so a page on another origin can read the error.
    EXPECT_EQ(header_of(r, "access-control-allow-origin"), "*");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ERROR zorv_biz_ui: Handler failed: GET /boom: store went away"),
              std::string::npos)
        << lines[0];
    // The application keeps answering.
    EXPECT_EQ(t.get("/health").status, 200);
}

// A handler that throws the store's failure gets 503 with Retry-After and
// the words for what the store did: "please try again" only where nothing
// can have been kept.
TEST(ApplicationTest, AStoreFailureAnswers503WithWordsForWhatTheStoreDid) {
    // The handlers below hold this string by reference, so it is declared before the application
    // and outlives it.
    const std::string cause = "Network error: request to http://10.0.0.5:7/rpc failed";
    TestApp t("", {}, [&](Router& r) {
        r.get("/unavailable", [&](RequestContext&) -> Response {
            throw StoreFailure(AppError::store_unavailable(cause, false));
        });
        // The flag marks a call that timed out. It changes the words only; the user is still
        // invited to try again.
        r.get("/timed-out", [&](RequestContext&) -> Response {
            throw StoreFailure(AppError::store_unavailable(cause, true));
        });
        // After a create the user has no record page to look at, so the text points to the list;
        // after an update it points to the record itself.
        r.get("/unknown-new", [&](RequestContext&) -> Response {
            throw StoreFailure(AppError::save_outcome_unknown(cause, AppError::SavedRecord::New));
        });
        r.get("/unknown-update", [&](RequestContext&) -> Response {
            throw StoreFailure(
                AppError::save_outcome_unknown(cause, AppError::SavedRecord::Existing));
        });
    });
    struct Case {
        const char* target;
        std::string text;
    };
    for (const Case& c :
         {Case{"/unavailable", "The record store is not available right now, please try again"},
          Case{"/timed-out", "The record store did not answer in time, please try again"},
          Case{"/unknown-new",
               "The record store did not confirm the save; it may have been kept, so look for "
               "the record in the list before saving again"},
          Case{"/unknown-update",
               "The record store did not confirm the save; it may have been kept, so look at "
               "the record before saving again"}}) {
        SCOPED_TRACE(c.target);
        Response r = t.get(c.target);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(header_of(r, "retry-after"), "5");
        // The text is matched up to the closing tag, so extra words in the alert, such as the
        // cause, would fail the check.
        EXPECT_NE(r.body.find("role=\"alert\">" + c.text + "</div>"), std::string::npos) << r.body;
    }
}

TEST(ApplicationTest, OnlyHandlersThatNeverBlockRunInline) {
    TestApp t("", {}, add_probe_routes);
    EXPECT_TRUE(t.app->runs_inline(make_request("GET", "/health")));
    // The same path is inline for OPTIONS and not for GET, because a preflight is answered without
    // its handler.
    EXPECT_TRUE(t.app->runs_inline(make_request("OPTIONS", "/c/larkmoor/probe")));
    EXPECT_TRUE(t.app->runs_inline(make_request("GET", "/no/such")));
    // The probe only builds a string, yet it does not run inline: a route added with a plain get()
    // is treated as one that may block.
    EXPECT_FALSE(t.app->runs_inline(make_request("GET", "/c/larkmoor/probe")));
    EXPECT_TRUE(t.app->runs_inline(make_request("GET", "/static/x.css")));
}

}  // namespace
}  // namespace zorv::testing
