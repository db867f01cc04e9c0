/*
 * Checks how a request's base path is chosen: from X-Forwarded-Prefix when its value has an
 * acceptable shape, else from the BASE_PATH setting. Every test builds an app state over a fake
 * environment; the first two then pass a hand-made request to request_base_path, and the last
 * reads the settings from the state itself.
 */
#include "server/base_path.hpp"

#include <gtest/gtest.h>

#include "server/app_state.hpp"
#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

struct PrefixCase {
    std::optional<std::string> header;  // nullopt: no header
    std::string base_path_setting;
    std::string expected;
};

TEST(BasePathTest, PrefixComesFromTheHeaderElseFromBasePath) {
    // Trailing slashes go from either source. Dot segments are recognised in their percent-encoded
    // form too: "/%2e" is refused as ".", while "/%2e%2e%2e" is three dots, an ordinary name, and
    // comes back still encoded.
    const std::vector<PrefixCase> cases = {
        {"/crm/", "", "/crm"},
        {"/crm///", "", "/crm"},
        {"/", "/app", ""},     // the header wins, even when it leaves nothing
        {"", "/app", "/app"},  // empty header: BASE_PATH
        {std::nullopt, "/app", "/app"},
        {std::nullopt, "", ""},
        {std::nullopt, "/app///", "/app"},
        {std::nullopt, "///", ""},
        {std::nullopt, "crm/", "crm"},     // the operator's setting is taken as given
        {"/crm\xC3\xA9", "/app", "/app"},  // non-ASCII
        {"/crm\x01", "/app", "/app"},      // control character
        {"/crm\x7F", "/app", "/app"},      // DEL
        {"/a/b-c_d.e~f/%2A", "", "/a/b-c_d.e~f/%2A"},
        // Shapes that are no path prefix fall back to BASE_PATH.
        {"/crm ", "/app", "/app"},
        {"/crm\t", "/app", "/app"},
        {"crm", "/app", "/app"},
        {"//evil.example", "/app", "/app"},
        {"https://evil.example", "/app", "/app"},
        {"/crm/../x", "/app", "/app"},
        {"/./crm", "/app", "/app"},
        {"/%2e%2e", "/app", "/app"},
        {"/crm/%2E%2e/x", "/app", "/app"},
        {"/%2e", "/app", "/app"},
        {"/.%2E", "/app", "/app"},
        {"/%2e%2e%2e", "", "/%2e%2e%2e"},
        {"/a\"><script>", "/app", "/app"},
        {"/a'b", "/app", "/app"},
        {"/a%2", "/app", "/app"},
        {"/a%zz", "/app", "/app"},
        {"/a?b", "/app", "/app"},
        {"/a#b", "/app", "/app"},
        {"/a\\b", "/app", "/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("<no header>") + " / BASE_PATH=" + c.base_path_setting);
        auto state = make_app_state(nullptr, ".", fake_env({{"BASE_PATH", c.base_path_setting}}));
        // An empty header and an absent one are different requests, so the header is added, and
        // the optional dereferenced, only when the row holds a value.
        Request request = c.header ? make_request("GET", "/", {{"X-Forwarded-Prefix", *c.header}})
                                   : make_request("GET", "/");
        EXPECT_EQ(request_base_path(request, *state), c.expected);
    }
}

TEST(BasePathTest, OnlyTheFirstHeaderCounts) {
    auto state = make_app_state(nullptr, ".", fake_env({}));
    // The names differ in case, so this also shows that the lookup ignores case.
    Request r =
        make_request("GET", "/", {{"x-forwarded-prefix", "/one"}, {"X-Forwarded-Prefix", "/two"}});
    EXPECT_EQ(request_base_path(r, *state), "/one");
}

TEST(BasePathTest, UnsetBasePathIsEmpty) {
    auto state = make_app_state(nullptr, ".", fake_env({}));
    EXPECT_EQ(state->base_path, "");
    // Vector equality compares order as well, so reordering the default contexts fails here.
    EXPECT_EQ(state->contexts, (std::vector<std::string>{"larkmoor", "pembry", "coldane"}));
    EXPECT_EQ(state->default_context, "larkmoor");
    EXPECT_FALSE(state->ai_enabled);
}

}  // namespace
}  // namespace zorv::testing
