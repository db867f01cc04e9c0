// Pages whose records the record store fails to give (a read it does not
// answer in time, a connection that fails, a failure of its own) answer 503
// with the page shell, the message and Retry-After, never a page that looks
// complete with records missing; a record the store says it does not hold is
// still left out of a list, and its own page still answers 404.

#include <gtest/gtest.h>

#include <algorithm>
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

// --- Forms and linked names ---------------------------------------------------------

// A company with a person, a project with a milestone and a task.
class LinkedRecordPages : public StoreFailurePages {
  protected:
    void SetUp() override {
        company_ = companies_.store(CompanyView{.name = "Acme"});
        person_ = persons_.store(PersonView{.name = "Ada", .company_sid = company_});
        project_ = projects_.store(ProjectView{.name = "Apollo"});
        milestone_ = milestones_.store(MilestoneView{.name = "Launch", .project_sid = project_});
        task_ = tasks_.store(TaskView{.name = "Wire", .project_sid = project_});
    }

    StoredRecords<CompanyView> companies_{app_, "larkmoor"};
    StoredRecords<ProjectView> projects_{app_, "larkmoor"};
    StoredRecords<MilestoneView> milestones_{app_, "larkmoor"};
    StoredRecords<TaskView> tasks_{app_, "larkmoor"};
    std::string company_, person_, project_, milestone_, task_;
};

// A form drawn without a list it offers would lose the stored choice on save.
TEST_F(LinkedRecordPages, NewAndEditFormsAnswer503WhenAListTheyOfferFails) {
    struct Case {
        std::string path;
        const char* read;  // the record read that fails, of the list the form offers
        std::string sid;
        ReadFault fault;
        const char* text;
    };
    const Case cases[] = {
        {"/c/larkmoor/persons/" + person_ + "/edit", "company.get", company_, ReadFault::StoreError,
         kUnavailableText},
        {"/c/larkmoor/persons/new", "company.get", company_, ReadFault::StoreError,
         kUnavailableText},
        {"/c/larkmoor/contacts/new", "person.get", person_, ReadFault::Unreachable,
         kUnavailableText},
        {"/c/larkmoor/tasks/" + task_ + "/edit", "project.get", project_, ReadFault::TimedOut,
         kTimedOutText},
        {"/c/larkmoor/milestones/" + milestone_ + "/edit", "project.get", project_,
         ReadFault::StoreError, kUnavailableText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        app_.calls().fail_nothing();
        app_.calls().fail_read(c.read, c.sid, c.fault);
        expect_store_failure_page(app_.get(c.path), c.text);
    }
    app_.calls().fail_nothing();
    EXPECT_EQ(persons_.read(person_).company_sid, company_);
}

// The form drawn again keeps what was posted, the choice of a list that
// failed included (labelled by its sid), and says the list did not load.
TEST_F(LinkedRecordPages, AFormDrawnAgainKeepsThePostedChoiceOfAListThatFailed) {
    struct Case {
        std::string path;
        std::string body;
        const char* failing;  // a call that fails besides the list's read
        const char* read;     // the record read that fails the list
        std::string sid;
        std::string alert;  // how the alert begins
        std::string warning;
        std::string kept;  // the select's kept option, and what else the form shows
        std::string shown;
    };
    const std::string project_warning =
        "The project list could not be loaded; only the current choice is offered.";
    const Case cases[] = {
        {"/c/larkmoor/persons/" + person_ + "/edit",
         "name=+&description=typed&company_sid=" + company_, nullptr, "company.get", company_,
         "Person name is required",
         "The company list could not be loaded; only the current choice is offered.",
         "<option value=\"" + company_ + "\" selected>" + company_ + "</option>",
         "\ntyped</textarea>"},
        {"/c/larkmoor/tasks/" + task_ + "/edit",
         "name=&status=todo&priority=low&project_sid=" + project_, nullptr, "project.get", project_,
         "Task name is required", project_warning,
         "<option value=\"" + project_ + "\" selected>" + project_ + "</option>", ">Ada</option>"},
        {"/c/larkmoor/tasks/new", "name=Cable&status=todo&priority=low&project_sid=" + project_,
         "task.set", "project.get", project_, "Failed to save task: ", project_warning,
         "<option value=\"" + project_ + "\" selected>" + project_ + "</option>",
         "value=\"Cable\""},
        {"/c/larkmoor/contacts/new",
         "contact_type=call&direction=inbound&contact_date=&company_sid=%3Cb%3E", nullptr,
         "company.get", company_, "Contact date is required",
         "The company list could not be loaded; only the current choice is offered.",
         "<option value=\"&lt;b&gt;\" selected>&lt;b&gt;</option>", ">Ada</option>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        app_.calls().fail_nothing();
        if (c.failing != nullptr) app_.calls().fail(c.failing);
        app_.calls().fail_read(c.read, c.sid, ReadFault::StoreError);
        const Response r = app_.post(c.path, c.body);
        ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
        EXPECT_TRUE(alert_text(r.body).starts_with(c.alert)) << alert_text(r.body);
        EXPECT_TRUE(contains(r.body, "<div class=\"alert alert-warning\">" + c.warning + "</div>"));
        EXPECT_TRUE(contains(r.body, c.kept)) << r.body;
        EXPECT_TRUE(contains(r.body, c.shown));
    }
    app_.calls().fail_nothing();
    EXPECT_EQ(persons_.read(person_).name, "Ada");
}

// A page that shows a linked record's name answers 503 when the store fails
// its read; one the store does not hold shows as before.
TEST_F(LinkedRecordPages, PagesShowingALinkedNameAnswer503WhenItsReadFails) {
    struct Case {
        std::string path;
        ReadFault fault;  // of the project's read
        int status;
        std::string shown;  // on a 200 page
    };
    const Case cases[] = {
        {"/c/larkmoor/milestones/" + milestone_, ReadFault::StoreError, 503, ""},
        {"/c/larkmoor/tasks", ReadFault::TimedOut, 503, ""},
        {"/c/larkmoor/tasks/" + task_, ReadFault::Unreachable, 503, ""},
        {"/c/larkmoor/milestones/" + milestone_, ReadFault::Missing, 200,
         "<p><strong>Project:</strong> -</p>"},
        {"/c/larkmoor/tasks/" + task_, ReadFault::Missing, 200,
         "<p><strong>Project:</strong> -</p>"},
        {"/c/larkmoor/tasks", ReadFault::Missing, 200,
         "<td>Wire</td><td><span class=\"badge bg-secondary\">Backlog</span></td><td><span "
         "class=\"badge bg-secondary\">Lowest</span></td><td>-</td>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(static_cast<int>(c.fault)));
        app_.calls().fail_nothing();
        app_.calls().fail_read("project.get", project_, c.fault);
        const Response r = app_.get(c.path);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.status == 503) {
            EXPECT_EQ(header_of(r, "retry-after"), "5");
            continue;
        }
        EXPECT_TRUE(contains(r.body, c.shown)) << r.body;
        EXPECT_FALSE(contains(r.body, ">Apollo<"));  // nor in the task list's filter
    }
}

// --- Saves whose outcome is unknown ------------------------------------------------

// A save whose answer was lost after the store kept it is not sent again, and
// the form says it may have been kept and where to look before saving again:
// the list for a new record, the record for an update.
TEST_F(LinkedRecordPages, ASaveWhoseAnswerWasLostSaysItMayHaveBeenKept) {
    const std::string look_in_list =
        "The record store did not confirm the save; it may have been kept, so look for the "
        "record in the list before saving again";
    const std::string look_at_record =
        "The record store did not confirm the save; it may have been kept, so look at the "
        "record before saving again";
    struct Case {
        std::string path;
        std::string body;
        const char* set;
        std::string alert;
        std::string kept;                 // what the redrawn form shows of the posted values
        bool project_read_fails = false;  // one read of the form's project list
    };
    const std::string kept_project =
        "<option value=\"" + project_ + "\" selected>" + project_ + "</option>";
    const Case cases[] = {
        {"/c/larkmoor/persons/new", "name=Lost&company_sid=" + company_, "person.set",
         "Failed to save person: " + look_in_list, "value=\"Lost\""},
        {"/c/larkmoor/persons/" + person_ + "/edit", "name=Ada+Lost&company_sid=" + company_,
         "person.set", "Failed to update person: " + look_at_record, "value=\"Ada Lost\""},
        {"/c/larkmoor/tasks/" + task_ + "/edit",
         "name=Rewire&status=todo&priority=low&project_sid=" + project_, "task.set",
         "Failed to update task: " + look_at_record, "value=\"Rewire\""},
        // The redrawn form keeps the choice of a list that failed, and says so.
        {"/c/larkmoor/tasks/" + task_ + "/edit",
         "name=Rewired&status=todo&priority=low&project_sid=" + project_, "task.set",
         "Failed to update task: " + look_at_record, kept_project, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        app_.calls().fail_nothing();
        app_.calls().lose_answers(c.set);
        if (c.project_read_fails)
            app_.calls().fail_read("project.get", project_, ReadFault::StoreError);
        app_.calls().clear();
        const Response r = app_.post(c.path, c.body);
        ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
        EXPECT_EQ(alert_text(r.body), c.alert);
        EXPECT_TRUE(contains(r.body, c.kept)) << r.body;
        EXPECT_EQ(contains(r.body,
                           "The project list could not be loaded; only the current "
                           "choice is offered."),
                  c.project_read_fails);
        const auto methods = app_.calls().methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), c.set), 1);
    }
    app_.calls().fail_nothing();
    // Each was kept, once.
    std::size_t lost = 0;
    for (const PersonView& p : persons_.all()) lost += p.name == "Lost";
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(persons_.read(person_).name, "Ada Lost");
    EXPECT_EQ(tasks_.read(task_).name, "Rewired");
    EXPECT_EQ(tasks_.read(task_).project_sid, project_);
}

}  // namespace zorv::testing::store_failure_pages
