/*
 * Checks which route a method and path select, and which registrations the router refuses. The
 * routes get handlers that answer their own name, so calling the handler of a match and reading
 * the body shows which registration won. A match ends in one of three ways: found with a route and
 * its parameters, path unknown, or path known under other methods, which then fill the allow text.
 */
#include "server/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "server/app_state.hpp"
#include "server/request_context.hpp"

namespace zorv {
namespace {

// The name is captured by value because the handler outlives this call.
Handler named(std::string name) {
    return [name](RequestContext&) { return Response::text(name); };
}

// The record-page shapes the application registers, with one handler name each.
Router record_like_router() {
    Router r;
    r.get("/c/:context", named("context_dashboard"));
    r.get("/c/:context/projects", named("projects_list"));
    r.get("/c/:context/projects/new", named("project_new_form"));
    r.post("/c/:context/projects/new", named("project_create"));
    r.get("/c/:context/projects/:id", named("project_detail"));
    r.get("/c/:context/projects/:id/edit", named("project_edit_form"));
    r.post("/c/:context/projects/:id/edit", named("project_update"));
    // Registered after ":id" on purpose: a router that took the first fitting route would send
    // "kanban" to project_detail.
    r.get("/c/:context/projects/kanban", named("projects_kanban"));
    r.get("/c/:context/projects/dashboard", named("projects_dashboard"));
    r.put("/api/comments/:comment_id", named("comment_update"));
    r.del("/api/comments/:comment_id", named("comment_delete"));
    r.get("/api/comments/:entity_type/:entity_id", named("entity_comments"));
    r.post("/api/comments/:entity_type/:entity_id", named("comment_create"));
    r.post("/api/reload", named("reload_notice"));
    // Overlaps with the next route: "/api/chat/file/x" fits both, and the literal "file" has to
    // win.
    r.get("/api/chat/file/*file_path", named("chat_file"));
    r.get("/api/chat/:context_type/:context_id", named("chat_history"));
    r.get("/", named("root_redirect"));
    return r;
}

struct Case {
    Method method;
    std::string path;
    Router::Match::Kind kind;
    std::string handler_or_allow;  // handler name when found, allow header when 405
    // Compared for found routes only; the default lets the other cases leave it out.
    NameValues params = {};
};

TEST(RouterTest, MatchesByPrecedenceAndAnswersNotFoundAndNotAllowed) {
    using K = Router::Match::Kind;
    Router router = record_like_router();
    // A parameter or wildcard needs at least one character. "/api/chat/file/" therefore matches
    // neither the wildcard, which has nothing left to take, nor the two-parameter chat route,
    // whose last segment would be empty.
    const std::vector<Case> cases = {
        // Literal segments win over parameters, whatever the registration order.
        {Method::Get,
         "/c/larkmoor/projects/kanban",
         K::Found,
         "projects_kanban",
         {{"context", "larkmoor"}}},
        {Method::Get,
         "/c/larkmoor/projects/dashboard",
         K::Found,
         "projects_dashboard",
         {{"context", "larkmoor"}}},
        {Method::Get,
         "/c/larkmoor/projects/new",
         K::Found,
         "project_new_form",
         {{"context", "larkmoor"}}},
        {Method::Post,
         "/c/larkmoor/projects/new",
         K::Found,
         "project_create",
         {{"context", "larkmoor"}}},
        {Method::Get,
         "/c/larkmoor/projects/0a1b",
         K::Found,
         "project_detail",
         {{"context", "larkmoor"}, {"id", "0a1b"}}},
        {Method::Get,
         "/c/larkmoor/projects/0a1b/edit",
         K::Found,
         "project_edit_form",
         {{"context", "larkmoor"}, {"id", "0a1b"}}},
        {Method::Get, "/c/pembry", K::Found, "context_dashboard", {{"context", "pembry"}}},
        {Method::Get, "/", K::Found, "root_redirect"},
        // The wildcard takes the rest of the path, slashes included, raw.
        {Method::Get,
         "/api/chat/file/a/b%20c.webm",
         K::Found,
         "chat_file",
         {{"file_path", "a/b%20c.webm"}}},
        // "file" as a literal wins over :context_type only with a remainder to match.
        {Method::Get, "/api/chat/file/x", K::Found, "chat_file", {{"file_path", "x"}}},
        {Method::Get,
         "/api/chat/persons/0a1b",
         K::Found,
         "chat_history",
         {{"context_type", "persons"}, {"context_id", "0a1b"}}},
        // HEAD is served by GET.
        {Method::Head,
         "/c/larkmoor/projects",
         K::Found,
         "projects_list",
         {{"context", "larkmoor"}}},
        {Method::Delete,
         "/api/comments/anything",
         K::Found,
         "comment_delete",
         {{"comment_id", "anything"}}},
        // A trailing slash, an empty segment or an unknown path matches nothing.
        {Method::Get, "/c/larkmoor/projects/", K::NotFound, ""},
        {Method::Get, "/c//projects", K::NotFound, ""},
        {Method::Get, "//", K::NotFound, ""},
        {Method::Get, "/nothing/here", K::NotFound, ""},
        {Method::Get, "/api/chat/file/", K::NotFound, ""},
        // Unregistered methods: 405 with the path's methods.
        {Method::Put, "/c/larkmoor/projects", K::MethodNotAllowed, "GET,HEAD"},
        {Method::Delete, "/c/larkmoor/projects/new", K::MethodNotAllowed, "GET,HEAD,POST"},
        {Method::Get, "/api/reload", K::MethodNotAllowed, "POST"},
        {Method::Head, "/api/reload", K::MethodNotAllowed, "POST"},
        {Method::Get, "/api/comments/xyz", K::MethodNotAllowed, "PUT,DELETE"},
        {Method::Other, "/", K::MethodNotAllowed, "GET,HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(method_name(c.method)) + " " + c.path);
        auto m = router.match(c.method, c.path);
        // A wrong kind must stop the test here, because the route is dereferenced below and a
        // match of another kind may have none.
        ASSERT_EQ(m.kind, c.kind);
        if (c.kind == K::MethodNotAllowed) {
            // The text is compared exactly, so order counts too: HEAD follows GET wherever GET is
            // registered, and "/c/larkmoor/projects/new" gives "GET,HEAD,POST".
            EXPECT_EQ(m.allow, c.handler_or_allow);
        }
        if (c.kind != K::Found) continue;
        EXPECT_EQ(m.params, c.params);
        // Each handler answers its own name.
        AppState state;
        // The handlers made by named ignore their context, so empty objects are enough to build
        // one.
        Request request;
        ScriptNonce nonce;
        RequestContext ctx(state, request, {}, "", nonce);
        EXPECT_EQ(m.route->handler(ctx).body, c.handler_or_allow);
    }
}

TEST(RouterTest, RefusesConflictingOrMalformedRegistrations) {
    Router r;
    r.get("/c/:context/persons/:id", named("a"));
    EXPECT_THROW(r.get("/c/:context/persons/:id", named("again")), std::logic_error);
    // Parameter names do not tell paths apart: both patterns would match the same requests, so the
    // second is a conflict.
    EXPECT_THROW(r.get("/c/:ctx/persons/:sid", named("same path, other names")), std::logic_error);
    // A different name at the same position is fine as long as the whole path differs, here by its
    // last segment.
    EXPECT_NO_THROW(r.get("/c/:ctx/companies", named("other names elsewhere")));
    EXPECT_THROW(r.get("no-slash", named("c")), std::logic_error);
    // A wildcard takes the whole rest of the path, so no segment can follow it.
    EXPECT_THROW(r.get("/files/*rest/more", named("d")), std::logic_error);
    // HEAD is answered through the GET route and cannot be registered by itself.
    EXPECT_THROW(r.add(Method::Head, "/x", named("e")), std::logic_error);
    EXPECT_THROW(r.get("/a//b", named("f")), std::logic_error);
    // Conflicts are judged per method: the path already has a GET route, and POST may still be
    // added.
    EXPECT_NO_THROW(r.post("/c/:context/persons/:id", named("g")));
}

}  // namespace
}  // namespace zorv
