// Pages whose records the record store fails to give (a read it does not
// answer in time, a connection that fails, a failure of its own) answer 503
// with the page shell, the message and Retry-After, never a page that looks
// complete with records missing; a record the store says it does not hold is
// still left out of a list, and its own page still answers 404.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_checks.hpp"
#include "pages_test_app.hpp"
#include "stored_records.hpp"

namespace zorv::testing::store_failure_pages {

constexpr const char* kTimedOutText = "The record store did not answer in time, please try again";
constexpr const char* kUnavailableText =
    "The record store is not available right now, please try again";

class StoreFailurePages : public ::testing::Test {
  protected:
    // Three persons stored; the sid of each, in the store's list order.
    std::vector<std::string> three_persons() {
        for (const char* name : {"Ada", "Bob", "Cy"}) persons_.store(PersonView{.name = name});
        std::vector<std::string> sids;
        for (const PersonView& p : persons_.all()) sids.push_back(p.sid);
        EXPECT_EQ(sids.size(), 3u);
        return sids;
    }

    // The 503 page in the shell of larkmoor with `text`, and Retry-After.
    static void expect_store_failure_page(const Response& r, const std::string& text) {
        EXPECT_EQ(r.status, 503) << r.body;
        EXPECT_EQ(header_of(r, "retry-after"), "5");
        EXPECT_TRUE(contains(r.body, "<title>Record store unavailable - RedaDod</title>"))
            << r.body;
        EXPECT_TRUE(contains(
            r.body, "<div class=\"alert alert-warning\" role=\"alert\">" + text + "</div>"))
            << r.body;
        // The shell is there (sidebar links of the context), the table is not.
        EXPECT_TRUE(contains(r.body, "/c/larkmoor/persons"));
        EXPECT_FALSE(contains(r.body, "<tbody>"));
    }

    PagesApp app_;
    StoredRecords<PersonView> persons_{app_, "larkmoor"};
};

TEST_F(StoreFailurePages, AListWithOneReadTheStoreFailedAnswers503NotAShorterList) {
    const std::vector<std::string> sids = three_persons();
    struct Case {
        ReadFault fault;
        const char* text;
    };
    for (const Case& c :
         {Case{ReadFault::TimedOut, kTimedOutText}, Case{ReadFault::Unreachable, kUnavailableText},
          Case{ReadFault::StoreError, kUnavailableText}}) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        app_.calls().fail_nothing();
        app_.calls().fail_read("person.get", sids[1], c.fault);
        expect_store_failure_page(app_.get("/c/larkmoor/persons"), c.text);
    }
}

TEST_F(StoreFailurePages, ARecordTheStoreSaysIsMissingIsLeftOutOfTheList) {
    const std::vector<std::string> sids = three_persons();
    app_.calls().fail_read("person.get", sids[1], ReadFault::Missing);
    const Response r = app_.get("/c/larkmoor/persons");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body, "/c/larkmoor/persons/" + sids[0] + "\""));
    EXPECT_FALSE(contains(r.body, "/c/larkmoor/persons/" + sids[1] + "\""));
    EXPECT_TRUE(contains(r.body, "/c/larkmoor/persons/" + sids[2] + "\""));
}

TEST_F(StoreFailurePages, AFailedListCallAnswers503) {
    three_persons();
    app_.calls().fail("person.list");
    expect_store_failure_page(app_.get("/c/larkmoor/persons"), kUnavailableText);
}

TEST_F(StoreFailurePages, DetailAndEditFormAnswer503WhenTheStoreFailsTheirRead) {
    const std::vector<std::string> sids = three_persons();
    app_.calls().fail_read("person.get", sids[0], ReadFault::TimedOut);
    expect_store_failure_page(app_.get("/c/larkmoor/persons/" + sids[0]), kTimedOutText);
    expect_store_failure_page(app_.get("/c/larkmoor/persons/" + sids[0] + "/edit"), kTimedOutText);
    // The store saying "no such record" is still 404.
    app_.calls().fail_read("person.get", sids[1], ReadFault::Missing);
    for (const std::string& id : {sids[1], std::string("zzzz")})
        expect_not_found(app_.get("/c/larkmoor/persons/" + id), "Person not found");
}

TEST_F(StoreFailurePages, ALinkedRecordTheStoreFailedAnswers503) {
    const std::string company =
        save_company(app_.store(), CompanyView{.name = "Acme"}, "larkmoor").value_or(std::string());
    StoredRecords<ContactView> contacts{app_, "larkmoor"};
    const std::string contact = contacts.store(ContactView{.company_sid = company});
    app_.calls().fail_read("company.get", company, ReadFault::Unreachable);
    const Response r = app_.get("/c/larkmoor/contacts/" + contact);
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(header_of(r, "retry-after"), "5");
}

TEST_F(StoreFailurePages, DashboardsAnswer503WhenTheStoreFailsOneOfTheirLists) {
    struct Case {
        const char* path;
        const char* failing_list;
    };
    for (const Case& c : {Case{"/c/larkmoor/crm/dashboard", "deal.list"},
                          Case{"/c/larkmoor/investments/dashboard", "contract.list"},
                          Case{"/c/larkmoor/investments/roadmap", "company.list"},
                          Case{"/c/larkmoor/projects/dashboard", "milestone.list"},
                          Case{"/c/larkmoor/projects/kanban", "task.list"}}) {
        SCOPED_TRACE(c.path);
        app_.calls().fail_nothing();
        ASSERT_EQ(app_.get(c.path).status, 200);
        app_.calls().fail(c.failing_list);
        const Response r = app_.get(c.path);
        EXPECT_EQ(r.status, 503) << r.body;
        EXPECT_EQ(header_of(r, "retry-after"), "5");
        EXPECT_TRUE(contains(r.body, kUnavailableText)) << r.body;
    }
}

}  // namespace zorv::testing::store_failure_pages
