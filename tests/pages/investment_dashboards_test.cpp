// The investment dashboard and roadmap: their figures and rows on small
// fixtures, and the pages as the router serves them over the real
// vadu-local record store (empty, filled and unreachable).

#include "pages/investments/investment_dashboards.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_checks.hpp"
#include "record_page_test.hpp"
#include "store/record_saves.hpp"
#include "ui/external_checks.hpp"

namespace zorv::investment_dashboards_test {
namespace {

using namespace testing;

// Rendered directly, without the router, the pages take prefix and context from here, so their
// links begin with /pre/c/larkmoor.
const PageLinks kLinks("/pre", "larkmoor");

// Builds a transaction from the fields the figures depend on. Contract k1 and eur are defaults for
// tests that do not care. The date is free text, and tests in which it plays no part pass a plain
// d.
TransactionView tx(std::string sid, TransactionType type, double amount, std::string date,
                   std::string contract = "k1", std::string currency = "eur") {
    return {.sid = std::move(sid),
            .contract_sid = std::move(contract),
            .transaction_type = type,
            .amount = amount,
            .currency = std::move(currency),
            .transaction_date = std::move(date)};
}

// 2024-01-01, 2024-02-01, ... for 0, 1, ...
std::string fmt_date(int i) {
    // Works for 0 to 8, since the leading zero of the month is fixed: 9 would give 2024-010-01.
    return "2024-0" + std::to_string(i + 1) + "-01";
}

// Counts overlapping matches too, because the search resumes one character after the last hit and
// not behind it. The markup searched for here cannot overlap itself.
std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The value of the metric card titled `title`.
std::string metric(const std::string& page, const std::string& title) {
    // The closing icon tag before the title and the heading's end after it tie the search to the
    // card, as the same word may stand elsewhere on the page. If the card is missing, substr is
    // called with npos and throws, so the test fails instead of reading another card.
    return between(page.substr(page.find("</i> " + title + "</h6>")), "<span class=\"display-6\">",
                   "</span>");
}

// The paragraph of the summary card titled `title`, with its classes.
std::string stat(const std::string& page, const std::string& title) {
    // The result starts inside the class attribute, for example display-4 mb-0 text-center">3, so
    // one comparison covers both the styling and the figure. A missing title throws here as it
    // does in metric.
    return between(page.substr(page.find("</i> " + title + "</div>")), "<p class=\"", "</p>");
}

using Type = TransactionType;

// Invested is 1000 + 500.5 = 1500.5 and income is interest plus dividends, 40 + 10.25 = 50.25. The
// net position takes off repayments but not income: 1500.5 - 300 = 1200.5. The return counts both:
// 300 + 50.25 - 1500.5, divided by 1500.5, is about -76.7 percent.
TEST(InvestmentFigures, TotalsIncomeNetPositionAndReturn) {
    const std::vector<TransactionView> txs = {
        tx("a", Type::Investment, 1000, "2024-01-01"),
        tx("b", Type::Investment, 500.5, "2024-01-02"),
        tx("c", Type::Repayment, 300, "2024-02-01"),
        tx("d", Type::Interest, 40, "2024-03-01"),
        tx("e", Type::Dividend, 10.25, "2024-04-01"),
        tx("f", Type::Fee, 999, "2024-05-01"),
        tx("g", Type::Exit, 999, "2024-05-02"),
        tx("h", Type::Writeoff, 999, "2024-05-03"),
        tx("i", Type::Conversion, 999, "2024-05-04"),
    };
    const InvestmentFigures f = investment_figures(txs, {}, {});
    // Exact comparison is fine for the sums, because halves and quarters have exact binary forms.
    // The return involves a division that does not come out even, hence the tolerant comparison
    // further down.
    EXPECT_EQ(f.invested, 1500.5);
    EXPECT_EQ(f.repaid, 300);
    EXPECT_EQ(f.interest, 40);
    EXPECT_EQ(f.dividends, 10.25);
    EXPECT_EQ(f.income, 50.25);
    EXPECT_EQ(f.net_position, 1200.5);
    EXPECT_DOUBLE_EQ(f.roi, (350.25 - 1500.5) / 1500.5 * 100);
    EXPECT_EQ(roi_class(f.roi), "text-danger");

    struct Case {
        std::vector<TransactionView> txs;
        double roi;
        std::string_view cls;
    };
    // The return is 0 when nothing, or less than nothing, was invested, which avoids dividing by
    // zero. Then come a gain, (150 - 100) / 100 = 50; a break-even reached by repayment and
    // dividend together, 60 + 40 against 100; and a loss, (50 - 200) / 200 = -75. Zero is styled
    // like a gain.
    const Case cases[] = {
        {{}, 0, "text-success"},
        {{tx("a", Type::Investment, -100, "d"), tx("b", Type::Repayment, 50, "d")},
         0,
         "text-success"},
        {{tx("a", Type::Investment, 100, "d"), tx("b", Type::Repayment, 150, "d")},
         50,
         "text-success"},
        {{tx("a", Type::Investment, 100, "d"), tx("b", Type::Repayment, 60, "d"),
          tx("c", Type::Dividend, 40, "d")},
         0,
         "text-success"},
        {{tx("a", Type::Investment, 200, "d"), tx("b", Type::Interest, 50, "d")},
         -75,
         "text-danger"},
    };
    for (const Case& c : cases) {
        const InvestmentFigures g = investment_figures(c.txs, {}, {});
        EXPECT_EQ(g.roi, c.roi);
        EXPECT_EQ(roi_class(g.roi), c.cls) << c.roi;
    }
}

// A transaction reaches its company through its contract, while the sums by type come from the
// instruments' own amounts and not from transactions.
TEST(InvestmentFigures, GroupsInTheOrderOfFirstAppearance) {
    const std::vector<ContractView> contracts = {
        {.sid = "k1", .company_sid = "acme"},   {.sid = "k2", .company_sid = "beta"},
        {.sid = "k3", .company_sid = "acme"},   {.sid = "k4"},  // no company
        {.sid = "k5", .company_sid = "first"},                  // the first k5 decides
        {.sid = "k5", .company_sid = "second"},
    };
    // In list order the companies met are beta, acme, acme again, then first, so acme adds up to
    // 100 + 5.5 = 105.5 and keeps second place. The contract list starts with acme, which shows
    // that its order has no influence. The repayment of 1000 is left out.
    const std::vector<TransactionView> txs = {
        tx("a", Type::Investment, 10, "d", "k2"),  tx("b", Type::Investment, 100, "d", "k1"),
        tx("c", Type::Investment, 5.5, "d", "k3"), tx("d", Type::Investment, 7, "d", "k4"),
        tx("e", Type::Investment, 8, "d", "gone"), tx("f", Type::Repayment, 1000, "d", "k1"),
        tx("g", Type::Investment, 2, "d", "k5"),
    };
    // An amount of 0 still opens a group, but a missing amount does not. That is why
    // capital_increase appears with 0 while loan is absent.
    const std::vector<InstrumentView> instruments = {
        {.instrument_type = InstrumentType::Safe, .amount = 50.0},
        {.instrument_type = InstrumentType::CapitalIncrease, .amount = 0.0},
        {.instrument_type = InstrumentType::Loan},  // no amount: no group
        {.instrument_type = InstrumentType::Safe, .amount = 25.5},
    };
    const InvestmentFigures f = investment_figures(txs, contracts, instruments);
    // The total is 15 higher than the company sums, 132.5 against 117.5: the 7 without a company
    // and the 8 with an unknown contract still count as invested.
    EXPECT_EQ(f.invested, 132.5);
    EXPECT_EQ(f.by_company, (OrderedSums{{"beta", 10}, {"acme", 105.5}, {"first", 2}}));
    EXPECT_EQ(f.by_type, (OrderedSums{{"safe", 75.5}, {"capital_increase", 0}}));

    // No company is listed for the sid first, so its row has to fall back to the sid itself,
    // without a link.
    const std::vector<CompanyView> companies = {{.sid = "acme", .name = "Acme <&>"},
                                                {.sid = "beta", .name = "Beta"}};
    const std::string page =
        render_investment_dashboard_body(kLinks, txs, contracts, companies, instruments);
    // A key that names no loaded company is shown as itself, as text.
    EXPECT_TRUE(contains(page,
                         "<tbody>\n"
                         "<tr><td><a href=\"/pre/c/larkmoor/companies/beta\">Beta</a></td>"
                         "<td class=\"text-end\">10.00</td></tr>\n"
                         "<tr><td><a href=\"/pre/c/larkmoor/companies/acme\">Acme &lt;&amp;&gt;</a>"
                         "</td><td class=\"text-end\">105.50</td></tr>\n"
                         "<tr><td>first</td>"
                         "<td class=\"text-end\">2.00</td></tr>\n</tbody>"))
        << page;
    EXPECT_TRUE(contains(page,
                         "<tbody>\n"
                         "<tr><td><span class=\"badge bg-secondary\">safe</span></td>"
                         "<td class=\"text-end\">75.50</td></tr>\n"
                         "<tr><td><span class=\"badge bg-secondary\">capital_increase</span></td>"
                         "<td class=\"text-end\">0.00</td></tr>\n</tbody>"));
    EXPECT_TRUE(contains(page,
                         "<span><i class=\"bi bi-building\"></i> By Company</span><span "
                         "class=\"badge bg-primary\">3</span>"));
    EXPECT_TRUE(contains(page, "<th>Company</th><th class=\"text-end\">Amount</th>"));
    // This counts the company groups, 3, and not the two loaded companies. The transactions figure
    // next to it covers all seven, repayment included.
    EXPECT_EQ(stat(page, "Companies"), "display-4 mb-0 text-center\">3");
    EXPECT_EQ(stat(page, "Transactions"), "display-4 mb-0 text-center\">7");
}

// With no contracts passed in, the figures must still appear, since they depend on transactions
// alone. The repayment in usd is added as a bare number; nothing is converted.
TEST(InvestmentDashboard, ShowsTheFiguresWithoutDecimalsAndTheReturnWithOne) {
    const std::vector<TransactionView> txs = {
        tx("a", Type::Investment, 1000, "2024-01-01"),
        tx("b", Type::Investment, 500.5, "2024-01-02"),
        tx("c", Type::Repayment, 300, "2024-02-01", "k1", "usd"),
        tx("d", Type::Interest, 40, "2024-03-01"),
        tx("e", Type::Dividend, 10.25, "2024-04-01"),
    };
    const std::string page = render_investment_dashboard_body(kLinks, txs, {}, {}, {});
    EXPECT_TRUE(
        contains(page, "<h1><i class=\"bi bi-speedometer2\"></i> Investment Dashboard</h1>"));
    EXPECT_TRUE(contains(page,
                         "<a href=\"/pre/c/larkmoor/investments/roadmap\" class=\"btn "
                         "btn-outline-primary\"><i class=\"bi bi-graph-up-arrow\"></i> "
                         "Roadmap</a>"));
    EXPECT_EQ(metric(page, "Invested"), "1500");  // 1500.5 rounds to even
    EXPECT_EQ(metric(page, "Repaid"), "300");
    EXPECT_EQ(metric(page, "Income"), "50");
    // 1200.5 is a tie as well and goes to the even 1200, while 50.25 above is no tie and simply
    // rounds down to 50.
    EXPECT_EQ(metric(page, "Net Position"), "1200");
    EXPECT_TRUE(contains(page,
                         "<div class=\"card text-bg-success\" style=\"flex: 1 1 180px; "
                         "min-width: 180px; max-width: 280px;\">"));
    EXPECT_TRUE(contains(page, "<div class=\"small opacity-75\">Total deployed</div>"));
    // The exact return is about -76.66, shown with one decimal as -76.7, and the loss brings the
    // red text class.
    EXPECT_EQ(stat(page, "ROI"), "display-4 mb-0 text-center text-danger\">-76.7%");
    EXPECT_TRUE(contains(page,
                         "href=\"/pre/c/larkmoor/companies\" class=\"btn btn-sm "
                         "btn-outline-primary w-100\">View All Companies</a>"));
    EXPECT_TRUE(contains(page, ">View All Instruments</a>"));
    EXPECT_TRUE(contains(page, ">View All Transactions</a>"));
}

// Twelve transactions compete for ten rows. Sorted by date, newest first, they run late1, late2,
// t8 down to t1, which fills the table; t0 and the undated one drop out.
TEST(InvestmentDashboard, ListsTheTenLatestTransactionsWithTheirBadges) {
    std::vector<TransactionView> txs;
    const Type types[] = {Type::Investment, Type::Repayment,  Type::Interest, Type::Dividend,
                          Type::Fee,        Type::Conversion, Type::Exit,     Type::Writeoff};
    // t0 .. t10: one undated, two on the same latest date (kept in list order).
    for (int i = 0; i < 9; ++i)
        txs.push_back(tx("t" + std::to_string(i), types[i % 8], i, fmt_date(i)));
    // The undated one goes to the front of the list, so that its place at the end can come only
    // from the sorting.
    txs.insert(txs.begin(), tx("undated", Type::Fee, 1, ""));
    txs.push_back(tx("late1", Type::Exit, 2.5, "2025-01-01", "k1", "usd"));
    txs.push_back(tx("late2", Type::Dividend, 3, "2025-01-01"));
    const std::string page = render_investment_dashboard_body(kLinks, txs, {}, {}, {});
    // The search is limited to this one table, because the other tables of the page have rows that
    // begin with the same markup.
    const std::string rows = between(page, "Recent Transactions</span>", "</tbody>");
    EXPECT_EQ(count_of(rows, "<tr><td>"), 10u);
    // Both carry the same date, so this holds only if the sort keeps equal dates in list order.
    EXPECT_LT(rows.find("/late1\""), rows.find("/late2\""));
    EXPECT_LT(rows.find("/late2\""), rows.find("/t8\""));
    // The closing quote belongs to the pattern: it ends the sid, so a longer sid with the same
    // beginning would not match.
    EXPECT_EQ(rows.find("/undated\""), std::string::npos);  // the 12th, after every date
    EXPECT_EQ(rows.find("/t0\""), std::string::npos);
    // An exit has no badge of its own and is labelled Other. Row amounts keep two decimals and
    // their own currency, unlike the rounded figures at the top.
    EXPECT_TRUE(contains(rows,
                         "<tr><td>2025-01-01</td><td><span class=\"badge "
                         "bg-secondary\">Other</span></td><td><a "
                         "href=\"/pre/c/larkmoor/transactions/late1\">2.50 usd</a></td></tr>"));
    EXPECT_TRUE(contains(rows, "<span class=\"badge bg-primary\">Dividend</span>"));
    EXPECT_TRUE(contains(rows, "<span class=\"badge bg-secondary\">Fee</span>"));
    EXPECT_TRUE(contains(rows, "<span class=\"badge bg-warning\">Interest</span>"));
    EXPECT_TRUE(contains(rows, "<span class=\"badge bg-info\">Repayment</span>"));
    // The badge counts all twelve transactions, not the ten rows shown.
    EXPECT_TRUE(
        contains(page, "Recent Transactions</span><span class=\"badge bg-success\">12</span>"));

    // Among fewer, the undated one comes last.
    const std::string few = render_investment_dashboard_body(
        kLinks, {tx("undated", Type::Fee, 1, ""), tx("x", Type::Fee, 1, "2024-01-01")}, {}, {}, {});
    EXPECT_LT(few.find("/transactions/x\""), few.find("/transactions/undated\""));
}

// The roadmap keeps the investments alone, sorts them oldest first and adds them up. Company and
// investor are both found through the transaction's contract, each on its own, so one may be
// missing while the other is shown.
TEST(InvestmentRoadmap, RunsTheTotalInDateOrderWithCompanyAndInvestor) {
    // One contract resolves fully, one names a company that is not loaded, and one has no company
    // and a person who is not loaded.
    const std::vector<ContractView> contracts = {
        {.sid = "k1", .company_sid = "acme", .person_sid = "p1"},
        {.sid = "k2", .company_sid = "nowhere", .person_sid = "p1"},
        {.sid = "k3", .person_sid = "ghost"},
    };
    const std::vector<CompanyView> companies = {{.sid = "acme", .name = "Acme & Co"},
                                                {.sid = "idle", .name = "Idle"}};
    const std::vector<PersonView> persons = {{.sid = "p1", .name = "Ada <L>"}};
    // Store order is not date order; other types show nowhere.
    const std::vector<TransactionView> txs = {
        tx("c", Type::Investment, 25, "2024-03-01", "k3", "usd"),
        tx("r", Type::Repayment, 1000, "2024-01-15"),
        tx("a", Type::Investment, 100, "2024-01-01", "k1"),
        tx("b", Type::Investment, 50, "2024-02-01", "k2"),
        tx("u", Type::Investment, 0, "", "missing"),
    };
    const std::string page =
        render_investment_roadmap_body(kLinks, txs, contracts, companies, persons);
    EXPECT_TRUE(
        contains(page, "<h1><i class=\"bi bi-graph-up-arrow\"></i> Investment Roadmap</h1>"));
    EXPECT_TRUE(contains(page,
                         "<a href=\"/pre/c/larkmoor/investments/dashboard\" class=\"btn "
                         "btn-primary\"><i class=\"bi bi-speedometer2\"></i> Dashboard</a>"));
    EXPECT_TRUE(contains(page,
                         "<h5 class=\"card-title\">Total Investments</h5>\n<p "
                         "class=\"display-6\">4</p>"));
    // 100 + 50 + 25 + 0 = 175. The repayment of 1000 neither raises nor lowers it.
    EXPECT_TRUE(contains(page,
                         "<h5 class=\"card-title\">Total Invested</h5>\n<p "
                         "class=\"display-6\">175</p>"));
    EXPECT_TRUE(contains(page,
                         "<h5 class=\"card-title\">Companies</h5>\n<p "
                         "class=\"display-6\">2</p>"));
    EXPECT_FALSE(contains(page, "/transactions/r\""));

    // Cutting the page here leaves the summary cards out of the searches below.
    const std::string timeline = page.substr(page.find("<div class=\"timeline\">"));
    // The undated one first, then by date: 0, 100, 150, 175.
    std::vector<std::string> cumulative;
    // The label is 12 characters long, so the value begins at at + 12 and runs up to the next tag.
    for (auto at = timeline.find("Cumulative: "); at != std::string::npos;
         at = timeline.find("Cumulative: ", at + 1))
        cumulative.push_back(timeline.substr(at + 12, timeline.find('<', at) - at - 12));
    // Each running total is shown with the currency of its own transaction. The last step
    // therefore reads 175 usd although the first 150 were in eur.
    EXPECT_EQ(cumulative, (std::vector<std::string>{"0 eur", "100 eur", "150 eur", "175 usd"}));
    // The expected text runs on into the start of the next item, so it also checks that every
    // element of this one is closed.
    EXPECT_TRUE(
        contains(timeline,
                 "<div class=\"timeline-item\">\n<div class=\"timeline-marker\"></div>\n"
                 "<div class=\"timeline-content\">\n<div "
                 "class=\"timeline-date\">2024-01-01</div>\n"
                 "<div class=\"timeline-card card\">\n<div class=\"card-body\">\n"
                 "<h6 class=\"card-title\"><a "
                 "href=\"/pre/c/larkmoor/transactions/a\">100 eur</a></h6>\n"
                 "<p class=\"card-text mb-1\"><strong>Company:</strong> <a "
                 "href=\"/pre/c/larkmoor/companies/acme\">Acme &amp; Co</a></p>\n"
                 "<p class=\"card-text mb-1\"><strong>Investor:</strong> Ada &lt;L&gt;</p>\n"
                 "<p class=\"card-text text-muted small\">Cumulative: 100 eur</p>\n"
                 "</div>\n</div>\n</div>\n</div>\n<div class=\"timeline-item\">"))
        << timeline;
    // A company that is not loaded: "-" and no link, the investor still shown.
    EXPECT_TRUE(contains(timeline,
                         "<strong>Company:</strong> -</p>\n<p "
                         "class=\"card-text mb-1\"><strong>Investor:</strong> Ada "
                         "&lt;L&gt;</p>\n<p class=\"card-text text-muted "
                         "small\">Cumulative: 150 eur"));
    // No contract, or a person that is not loaded: "-" for both.
    EXPECT_TRUE(contains(timeline,
                         "<strong>Company:</strong> -</p>\n<p "
                         "class=\"card-text mb-1\"><strong>Investor:</strong> -</p>\n<p "
                         "class=\"card-text text-muted small\">Cumulative: 175 usd"));
    // A missing reference is never a link.
    EXPECT_FALSE(contains(page, "/companies/\""));
    // This is the undated transaction: its contract is not in the list, which leaves neither a
    // company nor an investor to look up.
    EXPECT_TRUE(contains(timeline,
                         "<strong>Investor:</strong> -</p>\n<p class=\"card-text "
                         "text-muted small\">Cumulative: 0 eur"));
}

// The leading colons pick GoogleTest's namespace, because inside zorv a plain testing means the
// project's own helpers.
class InvestmentDashboardPages : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so records saved or a store broken in
    // one test do not carry over to the next.
    testing::PagesApp app_;
};

// An empty store is a valid state and gives complete pages full of zeros; an unreachable one must
// not look the same, so it gives an error page.
TEST_F(InvestmentDashboardPages, EmptyStoresGiveAllZeroPagesAndUnreachableOnes503) {
    {
        // The call log keeps growing across requests. It is cleared before each page so that the
        // comparison below sees the calls of that page alone.
        app_.calls().clear();
        const Response dash = app_.get("/c/larkmoor/investments/dashboard");
        ASSERT_TRUE(is_html_page(dash)) << dash.body;
        EXPECT_TRUE(contains(dash.body, "<title>Investment Dashboard - RedaDod</title>"));
        for (const char* title : {"Invested", "Repaid", "Income", "Net Position"})
            EXPECT_EQ(metric(dash.body, title), "0") << title;
        // With nothing invested the return is a plain 0.0% in the gain colour, not a division by
        // zero.
        EXPECT_EQ(stat(dash.body, "ROI"), "display-4 mb-0 text-center text-success\">0.0%");
        EXPECT_EQ(stat(dash.body, "Companies"), "display-4 mb-0 text-center\">0");
        EXPECT_EQ(stat(dash.body, "Transactions"), "display-4 mb-0 text-center\">0");
        // The three empty tables are those by company, by type and of recent transactions.
        EXPECT_EQ(count_of(dash.body, "<tbody>\n</tbody>"), 3u);
        // Each page lists four kinds of record. The dashboard needs the instruments for its sums
        // by type, while the roadmap asks for persons instead, to name the investors. With empty
        // lists no single record is read.
        EXPECT_EQ(app_.calls().methods(), (Methods{"transaction.list", "contract.list",
                                                   "company.list", "instrument.list"}));

        app_.calls().clear();
        const Response road = app_.get("/c/larkmoor/investments/roadmap");
        ASSERT_TRUE(is_html_page(road)) << road.body;
        EXPECT_TRUE(contains(road.body, "<title>Investment Roadmap - RedaDod</title>"));
        EXPECT_EQ(count_of(road.body, "<p class=\"display-6\">0</p>"), 3u);
        EXPECT_TRUE(contains(road.body, "<div class=\"timeline\">\n\n</div>"));
        EXPECT_EQ(app_.calls().methods(),
                  (Methods{"transaction.list", "contract.list", "company.list", "person.list"}));
    }
    // No figures from a store that cannot be reached.
    app_.break_store();
    expect_store_unavailable(app_.get("/c/larkmoor/investments/dashboard"));
    expect_store_unavailable(app_.get("/c/larkmoor/investments/roadmap"));
}

// The same figures from end to end: a transaction leads to its contract and from there to the
// company, all read back from the store for the context in the address.
TEST_F(InvestmentDashboardPages, ReadTheStoredRecordsOfTheContext) {
    Store& store = app_.store();
    const auto company = save_company(store, CompanyView{.name = "Acme"}, "larkmoor");
    ASSERT_TRUE(company);
    const auto contract =
        save_contract(store, ContractView{.name = "k", .company_sid = *company}, "larkmoor");
    ASSERT_TRUE(contract);
    // The later investment is saved first, so the totals 100 and then 150 come out only when the
    // page sorts by date. The type is left at its default, which the dashboard counts as an
    // investment.
    for (const auto& [amount, date] :
         std::vector<std::pair<double, std::string>>{{50, "2024-02-01"}, {100, "2024-01-01"}}) {
        ASSERT_TRUE(save_transaction(store,
                                     TransactionView{.contract_sid = *contract,
                                                     .amount = amount,
                                                     .currency = "eur",
                                                     .transaction_date = date},
                                     "larkmoor"));
    }
    // Another context's records count nowhere.
    ASSERT_TRUE(save_transaction(
        store, TransactionView{.amount = 7, .transaction_date = "2024-01-01"}, "pembry"));

    const Response dash = app_.get("/c/larkmoor/investments/dashboard", "/crm");
    ASSERT_TRUE(is_html_page(dash));
    EXPECT_EQ(metric(dash.body, "Invested"), "150");
    EXPECT_TRUE(contains(dash.body, "<a href=\"/crm/c/larkmoor/companies/" + *company +
                                        "\">Acme</a></td><td class=\"text-end\">150.00</td>"));
    const Response road = app_.get("/c/larkmoor/investments/roadmap", "/crm");
    ASSERT_TRUE(is_html_page(road));
    // A missing first text would give npos, the largest position, so the comparison also fails
    // when the total of 100 is not on the page.
    EXPECT_LT(road.body.find("Cumulative: 100 eur"), road.body.find("Cumulative: 150 eur"));
    EXPECT_TRUE(contains(road.body, "<p class=\"display-6\">150</p>"));
}

// The check depends on an external program, so the test is skipped, not failed, where that is not
// installed.
TEST_F(InvestmentDashboardPages, EveryInvestmentPageIsWellFormedHtml) {
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    Store& store = app_.store();
    // If a save fails, value_or lets the later records still be built with an empty reference; the
    // assertion after the last save then stops the test before any sid is used.
    const auto company = save_company(store, CompanyView{.name = "Acme"}, "larkmoor");
    const auto instrument = save_instrument(
        store, InstrumentView{.name = "i", .company_sid = company.value_or(""), .amount = 10.0},
        "larkmoor");
    const auto contract =
        save_contract(store,
                      ContractView{.name = "k",
                                   .company_sid = company.value_or(""),
                                   .instrument_sid = instrument.value_or(""),
                                   .links = {"https://a.example/?x=1&y=2", "javascript:x"}},
                      "larkmoor");
    const auto transaction = save_transaction(
        store,
        TransactionView{
            .contract_sid = contract.value_or(""), .amount = 5, .transaction_date = "2024-01-01"},
        "larkmoor");
    ASSERT_TRUE(company && instrument && contract && transaction);
    std::vector<std::string> targets = {"/c/larkmoor/investments/dashboard",
                                        "/c/larkmoor/investments/roadmap"};
    // Three kinds of record with four pages each, list, detail, new and edit, make 12 targets, 14
    // with the two above.
    for (const auto& [plural, sid] :
         {std::pair<std::string, std::string>{"instruments", *instrument},
          {"contracts", *contract},
          {"transactions", *transaction}}) {
        const std::string list = "/c/larkmoor/" + plural;
        for (const std::string& target :
             {list, list + "/" + sid, list + "/new", list + "/" + sid + "/edit"})
            targets.push_back(target);
    }
    for (const std::string& target : targets) {
        const auto r = app_.get(target);
        // The status comes first because an error page could be well-formed too and would then
        // pass unnoticed.
        ASSERT_EQ(r.status, 200) << target;
        // Comparing with an empty list, instead of testing for emptiness, makes a failure print
        // the problems that were found.
        EXPECT_EQ(test::tidy_problems(r.body), std::vector<std::string>{}) << target;
    }
}

}  // namespace
}  // namespace zorv::investment_dashboards_test
