// The CRM dashboard as the router serves it, on a fixture stored in the real
// vadu-local record store: won, lost and open opportunities, seven deals and
// ten contacts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_checks.hpp"
#include "pages_test_app.hpp"
#include "store/list_loaders.hpp"
#include "store/record_saves.hpp"
#include "ui/external_checks.hpp"

namespace zorv::crm_dashboard_test {
namespace {

using testing::between;
using testing::contains;
using testing::expect_store_unavailable;
using testing::is_html_page;
using Methods = std::vector<std::string>;

constexpr std::string_view kContext = "larkmoor";
const std::string kDashboard = "/c/larkmoor/crm/dashboard";

// The subtitle and the large number of a figure card.
std::string figure(const std::string& page, const std::string& title) {
    const std::string card = between(page, "</i> " + title + "</h6>\n", "</div>\n</div>\n</div>");
    return between(card, "<small class=\"opacity-75\">", "</small>") + " | " +
           between(card, "<div class=\"display-6\">", "</div>");
}

// The rows of a table card.
std::string rows(const std::string& page, const std::string& title) {
    return between(between(page, "</i> " + title + "</span>", "</table>"), "<tbody>", "</tbody>");
}

std::string badge_of(const std::string& page, const std::string& title) {
    return between(between(page, "</i> " + title + "</span>", "</div>"), "\">", "</span>");
}

class CrmDashboard : public ::testing::Test {
  protected:
    template <PageRecord V>
    std::string store(const V& record) {
        auto sid = save_page_record<V>(app_.store(), record, kContext);
        EXPECT_TRUE(sid) << sid.error().text();
        return sid ? *sid : std::string();
    }

    // The sids in creation order, which is the record store's list order.
    template <PageRecord V>
    std::vector<std::string> store_all(const std::vector<V>& records) {
        std::vector<std::string> sids;
        for (const V& record : records) sids.push_back(store(record));
        auto listed = load_all_page_records<V>(app_.store(), kContext);
        EXPECT_TRUE(listed);
        std::vector<std::string> listed_sids;
        for (const V& record : listed ? *listed : std::vector<V>{})
            listed_sids.push_back(record.sid);
        EXPECT_EQ(listed_sids, sids) << "the fixture relies on the list order";
        return sids;
    }

    void SetUp() override {
        store_all<PersonView>({{.name = "P1", .active = true},
                               {.name = "P2", .active = false},
                               {.name = "P3", .active = true}});
        store_all<CompanyView>({
            {.name = "C1", .types = {CompanyType::Fund, CompanyType::Tech}, .active = true},
            {.name = "C2", .types = {CompanyType::Tech, CompanyType::Tech}},
            {.name = "C3", .active = true},
        });
        using S = OpportunityStage;
        opportunities_ = store_all<OpportunityView>({
            {.name = "Lead A", .stage = S::Lead, .amount = 200},
            {.name = "Won B", .stage = S::Won, .amount = 5000},
            {.name = "Lost C", .stage = S::Lost, .amount = 7000},
            {.name = "Qualified D", .stage = S::Qualified, .amount = 200},
            {.name = "Proposal E", .stage = S::Proposal},
            {.name = "Diligence <F>", .stage = S::DueDiligence, .amount = 834.4},
            {.name = "Negotiation G", .stage = S::Negotiation},
        });
        deals_ = store_all<DealView>({
            {.name = "d1", .amount = 100, .close_date = "2024-01-10"},
            {.name = "d2", .amount = 200.5, .close_date = "2024-03-05"},
            {.name = "d3", .close_date = "0"},  // stored as no date
            {.name = "d4", .amount = 300, .close_date = "2024-02-20"},
            {.name = "d5", .amount = 50, .currency = "usd", .close_date = "2024-03-05"},
            {.name = "d6", .amount = 1000, .close_date = "2023-12-31"},
            {.name = "d7", .amount = 2, .close_date = "2024-04-01"},
        });
        const char* days[] = {"2024-01-04", "2024-01-09", "2024-01-01", "2024-01-07", "2024-01-02",
                              "2024-01-10", "2024-01-05", "2024-01-08", "2024-01-03", "2024-01-06"};
        std::vector<ContactView> contacts;
        for (const char* day : days) {
            contacts.push_back({.contact_type = ContactType::Call,
                                .subject = std::string("on ") + day,
                                .contact_date = day});
        }
        contacts[1].contact_type = ContactType::Whatsapp;
        contacts[1].subject = "Deal <signed>";
        contacts[5].contact_type = ContactType::Linkedin;
        contacts[5].subject = std::nullopt;
        store_all(contacts);
        app_.calls().clear();
    }

    testing::PagesApp app_;
    std::vector<std::string> opportunities_;
    std::vector<std::string> deals_;
};

TEST_F(CrmDashboard, ShowsTheFiguresOfTheFiveLists) {
    const Response r = app_.get(kDashboard);
    ASSERT_TRUE(is_html_page(r)) << r.body;
    EXPECT_TRUE(contains(r.body, "<title>CRM Dashboard - RedaDod</title>"));
    EXPECT_EQ(figure(r.body, "Persons"), "2 active / 3 total | 2");
    EXPECT_EQ(figure(r.body, "Companies"), "2 active / 3 total | 2");
    // 200 + 200 + 834.4 of the open stages; won and lost add nothing.
    EXPECT_EQ(figure(r.body, "Pipeline"), "7 opportunities | 1234");
    // 1652.5 goes to the even neighbour.
    EXPECT_EQ(figure(r.body, "Won"), "7 deals | 1652");

    // One box each for lead, qualified, proposal, negotiation and won.
    for (const char* label : {"Lead", "Qualified", "Proposal", "Negotiation", "Won"}) {
        EXPECT_TRUE(contains(r.body, std::string("<div class=\"fs-4 fw-bold\">1</div><small "
                                                 "class=\"text-muted\">") +
                                         label + "</small>"))
            << label;
    }
    EXPECT_FALSE(contains(r.body, "text-muted\">Lost</small>"));
    EXPECT_FALSE(contains(r.body, "text-muted\">Due Diligence</small>"));

    EXPECT_EQ(rows(r.body, "Companies by Type"),
              "<tr><td><span class=\"badge bg-secondary\">fund</span></td><td "
              "class=\"text-end\">1</td></tr>"
              "<tr><td><span class=\"badge bg-secondary\">tech</span></td><td "
              "class=\"text-end\">3</td></tr>");
    EXPECT_EQ(badge_of(r.body, "Companies by Type"), "3");
}

TEST_F(CrmDashboard, TablesKeepTheirFirstRowsInStableOrderWithFullListBadges) {
    const Response r = app_.get(kDashboard, "/crm");
    const auto opportunity = [&](int i, const std::string& name, const std::string& badge,
                                 const std::string& amount) {
        return "<tr><td><a href=\"/crm/c/larkmoor/opportunities/" + opportunities_[i] + "\">" +
               name + "</a></td><td>" + badge + "</td><td class=\"text-end\">" + amount +
               "</td></tr>";
    };
    // Largest first; the two of 200 in list order; those without an amount last (cut).
    EXPECT_EQ(
        rows(r.body, "Top Opportunities"),
        opportunity(2, "Lost C", "<span class=\"badge bg-danger\">Lost</span>", "7000") +
            opportunity(1, "Won B", "<span class=\"badge bg-success\">Won</span>", "5000") +
            opportunity(5, "Diligence &lt;F&gt;",
                        "<span class=\"badge bg-warning\">Due Diligence</span>", "834") +
            opportunity(0, "Lead A", "<span class=\"badge bg-secondary\">Lead</span>", "200") +
            opportunity(3, "Qualified D", "<span class=\"badge bg-info\">Qualified</span>", "200"));
    EXPECT_EQ(badge_of(r.body, "Top Opportunities"), "7");

    const auto deal = [&](int i, const std::string& amount, const std::string& date) {
        return "<tr><td><a href=\"/crm/c/larkmoor/deals/" + deals_[i] + "\">d" +
               std::to_string(i + 1) + "</a></td><td class=\"text-end\">" + amount + "</td><td>" +
               date + "</td></tr>";
    };
    // Latest close date first; d2 before d5 (same day, list order); 200.5 shows 200.
    EXPECT_EQ(rows(r.body, "Recent Deals"),
              deal(6, "2", "2024-04-01") + deal(1, "200", "2024-03-05") +
                  deal(4, "50", "2024-03-05") + deal(3, "300", "2024-02-20") +
                  deal(0, "100", "2024-01-10"));
    EXPECT_EQ(badge_of(r.body, "Recent Deals"), "7");

    const std::string activities = rows(r.body, "Recent Activities");
    EXPECT_TRUE(activities.starts_with(
        "<tr><td>2024-01-10</td><td><span class=\"badge bg-primary\">LinkedIn</span></td>"
        "<td>-</td></tr>"
        "<tr><td>2024-01-09</td><td><span class=\"badge bg-success\">WhatsApp</span></td>"
        "<td>Deal &lt;signed&gt;</td></tr>"
        "<tr><td>2024-01-08</td><td><span class=\"badge bg-success\">Call</span></td>"
        "<td>on 2024-01-08</td></tr>"))
        << activities;
    EXPECT_TRUE(activities.ends_with("<td>on 2024-01-03</td></tr>")) << activities;
    EXPECT_FALSE(contains(activities, "2024-01-02"));
    EXPECT_EQ(badge_of(r.body, "Recent Activities"), "10");

    for (const char* link :
         {"href=\"/crm/c/larkmoor/persons\"", "href=\"/crm/c/larkmoor/companies\"",
          "href=\"/crm/c/larkmoor/opportunities\"", "href=\"/crm/c/larkmoor/deals\"",
          "href=\"/crm/c/larkmoor/contacts\""})
        EXPECT_TRUE(contains(r.body, link)) << link;
}

TEST_F(CrmDashboard, LoadsTheFiveListsInOrder) {
    app_.get(kDashboard);
    Methods expected{"person.list"};
    expected.insert(expected.end(), 3, "person.get");
    expected.push_back("company.list");
    expected.insert(expected.end(), 3, "company.get");
    expected.push_back("opportunity.list");
    expected.insert(expected.end(), 7, "opportunity.get");
    expected.push_back("deal.list");
    expected.insert(expected.end(), 7, "deal.get");
    expected.push_back("contact.list");
    expected.insert(expected.end(), 10, "contact.get");
    EXPECT_EQ(app_.calls().methods(), expected);
}

TEST_F(CrmDashboard, AListTheStoreFailsAnswers503WithoutFiguresOfAPart) {
    app_.calls().fail("person.list");
    const Response r = app_.get(kDashboard);
    expect_store_unavailable(r);
    EXPECT_FALSE(contains(r.body, "Pipeline"));
    // The first failed list ends the page: nothing more is asked.
    EXPECT_EQ(app_.calls().methods(), std::vector<std::string>{"person.list"});
}

TEST_F(CrmDashboard, AContextWithoutRecordsShowsZerosAndEmptyTablesAndNoStoreAnswers503) {
    const Response empty = app_.get("/c/pembry/crm/dashboard");
    app_.break_store();
    expect_store_unavailable(app_.get(kDashboard));
    for (const Response* r : {&empty}) {
        ASSERT_TRUE(is_html_page(*r)) << r->body;
        EXPECT_EQ(figure(r->body, "Persons"), "0 active / 0 total | 0");
        EXPECT_EQ(figure(r->body, "Companies"), "0 active / 0 total | 0");
        EXPECT_EQ(figure(r->body, "Pipeline"), "0 opportunities | 0");
        EXPECT_EQ(figure(r->body, "Won"), "0 deals | 0");
        for (const char* table :
             {"Top Opportunities", "Recent Deals", "Recent Activities", "Companies by Type"}) {
            EXPECT_EQ(rows(r->body, table), "") << table;
            EXPECT_EQ(badge_of(r->body, table), "0") << table;
        }
    }
}

TEST_F(CrmDashboard, IsWellFormedHtml) {
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    const auto r = app_.get(kDashboard);
    ASSERT_TRUE(is_html_page(r));
    EXPECT_EQ(test::tidy_problems(r.body), std::vector<std::string>{});
}

}  // namespace
}  // namespace zorv::crm_dashboard_test
