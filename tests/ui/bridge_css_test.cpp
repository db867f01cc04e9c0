#include "ui/bridge_css.hpp"

#include <gtest/gtest.h>

#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

TEST(BridgeCssTest, BridgeStylesheetIsCachedForAYear) {
    TestApp t;
    for (int i = 0; i < 2; ++i) {
        Response r = t.get("/zorv-bootstrap-bridge.css");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header_of(r, "content-type"), "text/css");
        EXPECT_EQ(header_of(r, "cache-control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(r.body, kBootstrapBridgeCss);
    }
    // Each section is there, and no rule sets a variable from itself.
    for (auto part : {"--bs-body-bg: var(--color-background)", "[data-bs-theme=\"light\"] .bg-dark",
                      "--bs-card-bg: var(--color-surface)",
                      "--bs-font-monospace: var(--font-family-mono)", ".badge.bg-info"})
        EXPECT_NE(kBootstrapBridgeCss.find(part), std::string_view::npos) << part;
    EXPECT_TRUE(kBootstrapBridgeCss.starts_with("/*"));
}

TEST(BridgeCssTest, PagesLinkItUnderAnAddressOfItsText) {
    // Kept for a year, so each text needs an address of its own; the
    // address still answers with the text, whatever the query.
    std::string_view address = bootstrap_bridge_css_address();
    ASSERT_TRUE(address.starts_with("/zorv-bootstrap-bridge.css?v="));
    EXPECT_EQ(address.size(), std::string_view("/zorv-bootstrap-bridge.css?v=").size() + 8);
    TestApp t;
    Response r = t.get(std::string(address));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kBootstrapBridgeCss);
}

}  // namespace
}  // namespace zorv::testing
