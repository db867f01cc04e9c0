/*
 * Checks how pages are put together from escaped text and ready markup, and how table cells show
 * badges, amounts and linked records. Plain strings are escaped when they become Html; pieces that
 * are already Html are joined unchanged, so nothing is escaped twice. The cell helpers return such
 * pieces or plain text, compared here as whole strings.
 */
#include "ui/markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/cells.hpp"
#include "ui/page_links.hpp"

namespace zorv {
namespace {

TEST(Markup, TextIsEscapedUnlessMarkedAsMarkup) {
    const Html text = std::string("<b>&\"'</b>");
    EXPECT_EQ(text.str(), "&lt;b&gt;&amp;&quot;&#x27;&lt;/b&gt;");
    // Only the middle piece is built from plain text, so only its "<" is escaped; the literal and
    // Html::markup go in as written.
    EXPECT_EQ(("<i>"_html + Html("a<b") + Html::markup("</i>")).str(), "<i>a&lt;b</i>");
    EXPECT_EQ(td(link("/x?a=1&b=\"", Html("<y>"))).str(),
              "<td><a href=\"/x?a=1&amp;b=&quot;\">&lt;y&gt;</a></td>");
    EXPECT_EQ(joined(std::vector<std::string>{"a", "<b>"}, ", ").str(), "a, &lt;b&gt;");
    Html page = "<main>"_html;
    // Existing entities stay as they are: "&amp;" does not turn into "&amp;amp;". The closing tag
    // added next is built as text and so comes out escaped.
    page.append_markup("<p>a&amp;b</p>");
    EXPECT_EQ((page + Html("</main>")).str(), "<main><p>a&amp;b</p>&lt;/main&gt;");
}

TEST(Cells, BadgesAndAmountsAreData) {
    // Planning is left out of the table on purpose of the fallback check below: a value without a
    // row shows its own word on a secondary badge.
    constexpr BadgeRow<ProjectStatus> kBadges[] = {
        {ProjectStatus::Active, "Active", "bg-success"},
        {ProjectStatus::OnHold, "On Hold", "bg-warning"},
    };
    EXPECT_EQ(enum_badge(kBadges, ProjectStatus::OnHold).str(),
              "<span class=\"badge bg-warning\">On Hold</span>");
    EXPECT_EQ(enum_badge(kBadges, ProjectStatus::Planning).str(),
              "<span class=\"badge bg-secondary\">planning</span>");
    EXPECT_EQ(flag_badge(kActiveBadges, false).str(),
              "<span class=\"badge bg-secondary\">Inactive</span>");
    EXPECT_EQ(word_badges(std::vector{CompanyType::Fund, CompanyType::Tech}, "bg-primary").str(),
              "<span class=\"badge bg-primary\">fund</span> "
              "<span class=\"badge bg-primary\">tech</span> ");
    // A missing amount counts as zero and a missing currency as EUR. A currency that is present
    // but empty stays empty, which leaves the trailing space in "2.00 ".
    EXPECT_EQ(amount_text(std::nullopt, std::optional<std::string>()), "0.00 EUR");
    EXPECT_EQ(amount_text(1500.5, std::optional<std::string>("usd")), "1500.50 usd");
    EXPECT_EQ(amount_text(2.0, std::string()), "2.00 ");
    EXPECT_EQ(shortest_amount_text(1500.0, "eur"), "1500 eur");
    EXPECT_EQ(shortest_amount_text(2.25, ""), "2.25 ");
}

TEST(Cells, ALinkedRecordIsItsNameItsSidOrTheNoneText) {
    const PageLinks links("/p", "larkmoor");
    // The three cases in turn: a record that was read gives a link with its name, a sid alone
    // gives the escaped sid without a link, and neither gives the none text, empty by default.
    const LinkedRecord<CompanyView> read{.sid = "00c1",
                                         .record = CompanyView{.sid = "00c1", .name = "A&B"}};
    EXPECT_EQ(linked_record(links, read).str(),
              "<a href=\"/p/c/larkmoor/companies/00c1\">A&amp;B</a>");
    EXPECT_EQ(linked_record(links, LinkedRecord<CompanyView>{.sid = "<x>", .record = {}}).str(),
              "&lt;x&gt;");
    EXPECT_EQ(linked_record(links, LinkedRecord<CompanyView>{}).str(), "");
    EXPECT_EQ(linked_record(links, LinkedRecord<CompanyView>{}, "-").str(), "-");
    EXPECT_EQ(links.record<TaskView>("t1"), "/p/c/larkmoor/tasks/t1");
    EXPECT_EQ(links.edit<OpportunityView>("o1"), "/p/c/larkmoor/opportunities/o1/edit");
}

TEST(Markup, FormattedMarkupEscapesItsTextsAndAttributeValues) {
    // String arguments are escaped and Html arguments inserted as they are, so the final <br>
    // survives while <y> does not.
    EXPECT_EQ(format_html("<a href=\"{}\">{}</a>{}", "/x?a=1&b=\"", std::string("<y>"), "<br>"_html)
                  .str(),
              "<a href=\"/x?a=1&amp;b=&quot;\">&lt;y&gt;</a><br>");
    EXPECT_EQ(element("option", "a&b", attribute("value", "'1'")).str(),
              "<option value=\"&#x27;1&#x27;\">a&amp;b</option>");
}

}  // namespace
}  // namespace zorv
