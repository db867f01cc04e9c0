// The CRM dashboard renderer on small lists: its rounding of money, what it
// adds up and how it orders what it cannot take from the record store's
// order. The page on a stored fixture is tested in tests/pages.

#include "ui/crm_dashboard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zorv {
namespace {

// Says only whether the part occurs somewhere, so a check on neighbouring elements has to spell
// out the markup between them.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CrmDashboardRenderer, MoneyIsTheNearestWholeNumberWithTiesToEven) {
    struct Case {
        double value;
        std::string text;
    };
    // Two cases guard the text rather than the rounding: -0.4 must show as 0 without a minus sign,
    // and 1e20 is beyond a 64-bit integer, so a conversion through one would not give these
    // digits.
    for (const Case& c : {Case{1234.4, "1234"}, Case{1234.6, "1235"}, Case{2.5, "2"},
                          Case{3.5, "4"}, Case{0.5, "0"}, Case{-2.5, "-2"}, Case{-0.4, "0"},
                          Case{0, "0"}, Case{1652.5, "1652"}, Case{1e20, "100000000000000000000"}})
        EXPECT_EQ(dashboard_whole_number(c.value), c.text) << c.value;
}

// An infinite or NaN amount is treated like a missing one. Left in, it would spread through every
// sum it enters: infinity plus 10 is infinity, and NaN plus anything is NaN.
TEST(CrmDashboardRenderer, AmountsThatAreNotFiniteCountAsNone) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(dashboard_amount(std::nullopt), std::nullopt);
    EXPECT_EQ(dashboard_amount(12.5), 12.5);
    EXPECT_EQ(dashboard_amount(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(dashboard_amount(-inf), std::nullopt);

    // Such a record adds nothing and sorts with those without an amount.
    const std::string page = render_crm_dashboard({
        .context = "larkmoor",
        .opportunities = {{.sid = "00o1", .name = "Odd", .amount = inf},
                          {.sid = "00o2", .name = "Some", .amount = 10}},
        .deals = {{.sid = "00d1", .name = "NaN", .amount = std::nan("")}},
    });
    // The NaN deal is still counted as a deal; only its amount is dropped, which leaves the total
    // at 0.
    EXPECT_TRUE(contains(page, "1 deals</small>\n</div>\n<div class=\"display-6\">0</div>"));
    EXPECT_TRUE(
        contains(page, "2 opportunities</small>\n</div>\n<div class=\"display-6\">10</div>"));
    // Odd is given first but must be shown second: with its infinity taken as no amount it ranks
    // below the 10 of Some, while a plain descending sort would put it on top.
    EXPECT_LT(page.find(">Some</a>"), page.find(">Odd</a>"));
    // The row's own amount cell shows 0 as well, so the list agrees with the total above it.
    EXPECT_TRUE(contains(page,
                         ">Odd</a></td><td><span class=\"badge bg-secondary\">Lead</span>"
                         "</td><td class=\"text-end\">0</td>"));
}

// Tech occurs in the first and third companies, which makes 2. The third names ServiceProvider
// twice and both entries count, so that is 2 as well. The company without types adds no row. Tech
// comes before service_provider because it was met first, not by alphabet.
TEST(CrmDashboardRenderer, CompaniesByTypeCountEveryEntryInOrderOfFirstAppearance) {
    const std::string page = render_crm_dashboard({
        .context = "larkmoor",
        .companies = {{.types = {CompanyType::Tech}},
                      {.types = {}},
                      {.types = {CompanyType::ServiceProvider, CompanyType::Tech,
                                 CompanyType::ServiceProvider}},
                      {.types = {CompanyType::Fund}}},
    });
    EXPECT_TRUE(
        contains(page,
                 "<tbody><tr><td><span class=\"badge bg-secondary\">tech</span></td><td "
                 "class=\"text-end\">2</td></tr><tr><td><span class=\"badge "
                 "bg-secondary\">service_provider</span></td><td "
                 "class=\"text-end\">2</td></tr><tr><td><span class=\"badge "
                 "bg-secondary\">fund</span></td><td class=\"text-end\">1</td></tr></tbody>"));
    // The badge counts companies, not types.
    EXPECT_TRUE(
        contains(page, "Companies by Type</span><span class=\"badge bg-secondary\">4</span>"));
}

// Covers both places a text can land in: element content, where a raw angle bracket would start a
// tag, and an attribute, where a raw quote would end the value early.
TEST(CrmDashboardRenderer, EveryTextFromARecordOrThePathIsEscaped) {
    const std::string page = render_crm_dashboard({
        .context = "larkmoor",
        .user_name = "U",
        .opportunities = {{.sid = "00o1", .name = "<b>O</b>"}},
        .deals = {{.sid = "00d1", .name = "D&D", .close_date = "<2024>"}},
        .contacts = {{.subject = "\"quoted\"", .contact_date = "<d>"}},
        .base_path = "/a\"b",
    });
    EXPECT_FALSE(contains(page, "<b>O</b>"));
    EXPECT_TRUE(contains(page, "&lt;b&gt;O&lt;/b&gt;"));
    EXPECT_TRUE(contains(page, ">D&amp;D</a>"));
    EXPECT_TRUE(contains(page, "<td>&lt;2024&gt;</td>"));
    EXPECT_TRUE(contains(page, "<td>&quot;quoted&quot;</td>"));
    // The base path holds a quote. Unescaped, it would close the href after /a and leave the rest
    // of the link as stray attributes.
    EXPECT_FALSE(contains(page, "href=\"/a\"b"));
    EXPECT_TRUE(contains(page, "href=\"/a&quot;b/c/larkmoor/deals/00d1\""));
}

}  // namespace
}  // namespace zorv
