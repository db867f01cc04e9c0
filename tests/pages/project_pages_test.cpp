// The project pages as the router serves them, against the real vadu-local
// record store (and a store whose every call fails).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "page_checks.hpp"
#include "pages_test_app.hpp"
#include "record_page_test.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"

namespace zorv::project_pages_test {
namespace {

using namespace testing;
using Methods = std::vector<std::string>;

// The saves take this context as an argument while the requests carry it inside the path, so it
// must stay the same word as the segment in kProjects.
constexpr std::string_view kContext = "larkmoor";
const std::string kProjects = "/c/larkmoor/projects";

using ProjectPages = RecordPageTest<ProjectView>;

// The name and description hold characters that HTML must escape, so the tests can look for
// "&lt;1&gt;" and "&amp;" in the pages. The currency and target date are left unset on purpose:
// the detail page is expected to print the budget of 1500 as "1500.00 EUR".
const ProjectView kApollo{.name = "Apollo <1>",
                          .description = "Moon & back",
                          .tags = {"a", "b"},
                          .status = ProjectStatus::OnHold,
                          .priority = Priority::Critical,
                          .start_date = "2024-01-15",
                          .end_date = "2024-06-30",
                          .budget = 1500,
                          .progress = 40};
// Only the name and status are given, so whatever else a page shows for this project comes from
// the defaults of ProjectView or from the page's own placeholder for a missing value.
const ProjectView kBare{.name = "Bare", .status = ProjectStatus::Planning};

TEST_F(ProjectPages, ListShowsBadgesProgressAndEndDateUnderThePrefix) {
    const std::string apollo = store(kApollo);
    const std::string bare = store(kBare);
    // The second argument is the path prefix the app is mounted under. The request path stays
    // without it, but the links in the answer must start with "/pre".
    const auto r = app_.get(kProjects, "/pre");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Projects - RedaDod</title>"));
    EXPECT_TRUE(
        contains(r.body,
                 "<h1><i class=\"bi bi-folder\"></i> Projects</h1>\n<div><a "
                 "href=\"/pre/c/larkmoor/projects/new\" class=\"btn btn-success me-2\"><i "
                 "class=\"bi bi-plus-lg\"></i> New Project</a> <a "
                 "href=\"/pre/c/larkmoor/projects/kanban\" class=\"btn btn-primary\"><i class=\"bi "
                 "bi-kanban\"></i> Kanban View</a></div>"));
    EXPECT_TRUE(contains(r.body,
                         "<tr><th>ID</th><th>Name</th><th>Status</th><th>Priority</th>"
                         "<th>Progress</th><th>End Date</th></tr>"));
    // The whole row is matched as one string, which ties the badges, progress and end date to this
    // sid. Separate checks would also pass if the values stood in another project's row.
    EXPECT_TRUE(contains(r.body, "<tr><td><a href=\"/pre/c/larkmoor/projects/" + apollo + "\">" +
                                     apollo +
                                     "</a></td><td>Apollo &lt;1&gt;</td><td><span class=\"badge "
                                     "bg-warning\">On Hold</span></td><td><span class=\"badge "
                                     "bg-danger\">Critical</span></td><td>40%</td>"
                                     "<td>2024-06-30</td></tr>"));
    // Starting the match at the sid pins it to the second row. No priority, progress or end date
    // was set here, so the row shows the defaults Low and 0%, and a dash for the date.
    EXPECT_TRUE(contains(r.body, bare +
                                     "</a></td><td>Bare</td><td><span class=\"badge "
                                     "bg-info\">Planning</span></td><td><span class=\"badge "
                                     "bg-secondary\">Low</span></td><td>0%</td><td>-</td></tr>"));

    // Once broken, the store fails each later call of this test, so this step has to come after
    // the checks that need records.
    app_.break_store();
    expect_store_unavailable(app_.get(kProjects));
}

TEST_F(ProjectPages, DetailShowsTheTwoColumnCardAndItsSubGrids) {
    // The company is saved before the project because the project refers to it by the sid that
    // this save returns.
    const auto company = save_company(app_.store(), CompanyView{.name = "Lunar & Co"}, kContext);
    ASSERT_TRUE(company);
    ProjectView apollo = kApollo;
    apollo.company_sid = *company;
    const std::string sid = store(apollo);
    const auto r = app_.get(kProjects + "/" + sid, "/pre");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Project: Apollo &lt;1&gt; - RedaDod</title>"));
    // "Dashboard" leads to the context's home under the prefix.
    EXPECT_TRUE(contains(r.body,
                         "<li class=\"breadcrumb-item\"><a href=\"/pre/c/larkmoor\">"
                         "Dashboard</a></li>\n<li class=\"breadcrumb-item\"><a "
                         "href=\"/pre/c/larkmoor/projects\">Projects</a></li>\n<li "
                         "class=\"breadcrumb-item active\" aria-current=\"page\">Apollo "
                         "&lt;1&gt;</li>"));
    EXPECT_TRUE(contains(r.body,
                         "<h4><i class=\"bi bi-folder\"></i> Apollo &lt;1&gt;</h4>\n<div>"
                         "<span class=\"badge bg-warning\">On Hold</span> <span "
                         "class=\"badge bg-danger\">Critical</span></div>"));
    // The description stands in a paragraph of its own, and the tags follow as one badge each, in
    // the order in which the record holds them.
    EXPECT_TRUE(contains(r.body,
                         "<div class=\"col-md-8\">\n<p>Moon &amp; back</p><p><strong>Tags:"
                         "</strong> <span class=\"badge bg-secondary me-1\">a</span><span "
                         "class=\"badge bg-secondary me-1\">b</span></p>"));
    // Progress appears twice, as text and as the width of the bar, and both must say 40%. The
    // company sid is resolved to a linked, escaped name, while the owner, which was never set,
    // falls back to a dash.
    EXPECT_TRUE(
        contains(r.body,
                 "<p><strong>Progress:</strong> 40%</p><div class=\"progress mb-3\"><div "
                 "class=\"progress-bar\" style=\"width: 40%\"></div></div><p><strong>Company:"
                 "</strong> <a href=\"/pre/c/larkmoor/companies/" +
                     *company +
                     "\">Lunar &amp; Co</a></p><p><strong>Owner:</strong> -</p><p><strong>Start "
                     "Date:</strong> 2024-01-15</p><p><strong>End Date:</strong> 2024-06-30</p>"
                     "<p><strong>Budget:</strong> 1500.00 EUR</p>"));
    // No milestone or task was saved, so both sub-grids must still appear, with a count of 0 in
    // their headings.
    EXPECT_TRUE(contains(r.body, "<h5><i class=\"bi bi-flag\"></i> Milestones (0)</h5>"));
    EXPECT_TRUE(contains(r.body, "<h5><i class=\"bi bi-check2-square\"></i> Tasks (0)</h5>"));
    EXPECT_TRUE(contains(r.body, "href=\"/pre/c/larkmoor/projects/" + sid + "/edit\""));
    EXPECT_TRUE(contains(r.body, "No comments yet."));
}

TEST_F(ProjectPages, DetailFallbacksForMissingValues) {
    ProjectView bare = kBare;
    bare.company_sid = "zzzz";  // names no company
    // A currency without a budget must not produce an amount: the budget line below is still
    // expected to be a dash.
    bare.currency = "usd";
    const std::string sid = store(bare);
    const auto r = app_.get(kProjects + "/" + sid);
    ASSERT_TRUE(is_html_page(r));
    EXPECT_TRUE(contains(r.body, "<p><strong>Tags:</strong> -</p>"));
    EXPECT_TRUE(contains(r.body, "<p><strong>Company:</strong> -</p>"));
    EXPECT_TRUE(contains(r.body, "<p><strong>End Date:</strong> -</p>"));
    EXPECT_TRUE(contains(r.body, "<p><strong>Budget:</strong> -</p>"));
    // The bar is drawn even when no progress was set, with a width of 0%.
    EXPECT_TRUE(contains(r.body, "style=\"width: 0%\""));
}

TEST_F(ProjectPages, PagesOfAProjectThatCannotBeReadAnswerOnlyTheNotFoundText) {
    // This project does exist. It is asked for at the end, after the store is broken, to show that
    // a failing store is reported as unavailable and not as a missing project.
    const std::string sid = store(kBare);
    for (const std::string id : {"zzzz", "no-sid"}) {
        SCOPED_TRACE(id);
        expect_not_found(app_.get(kProjects + "/" + id), "Project not found");
        // The detail request just made has already been recorded, so the log is emptied to leave
        // only the calls of the edit page.
        app_.calls().clear();
        expect_not_found(app_.get(kProjects + "/" + id + "/edit"), "Project not found");
        // The select lists are loaded before the record is read.
        EXPECT_EQ(app_.calls().methods(), (Methods{"company.list", "person.list", "project.get"}));
    }
    app_.break_store();
    expect_store_unavailable(app_.get(kProjects + "/" + sid));
}

TEST_F(ProjectPages, EachPageMakesItsStoreCallsInOrder) {
    // With one company stored, each load of the select lists is expected to make a company.list
    // followed by one company.get. No person is stored, so person.list stands alone.
    const auto company = save_company(app_.store(), CompanyView{.name = "C"}, kContext);
    ASSERT_TRUE(company);
    ProjectView owned = kBare;
    owned.company_sid = *company;
    // This sid names no person, yet the detail page is still expected to try person.get, because
    // the project has an owner set.
    owned.owner_sid = "zzzz";
    const std::string sid = store(owned);
    struct Case {
        std::string what;
        std::function<Response()> request;
        Methods methods;
    };
    // The order of the cases matters. The list page runs while a single project is stored and so
    // expects one project.get, and the create case adds a second project later. An accepted create
    // makes just the project.set, while a refused form loads the select lists again to show the
    // form and never reaches a set. A refused update reads the project after those lists.
    const Case cases[] = {
        {"list", [&] { return app_.get(kProjects); }, {"project.list", "project.get"}},
        {"detail",
         [&] { return app_.get(kProjects + "/" + sid); },
         {"project.get", "company.get", "person.get"}},
        {"new form",
         [&] { return app_.get(kProjects + "/new"); },
         {"company.list", "company.get", "person.list"}},
        {"edit form",
         [&] { return app_.get(kProjects + "/" + sid + "/edit"); },
         {"company.list", "company.get", "person.list", "project.get"}},
        {"create",
         [&] { return app_.post(kProjects + "/new", "name=X&status=active&priority=high"); },
         {"project.set"}},
        {"create refused",
         [&] { return app_.post(kProjects + "/new", "name=+&status=active&priority=high"); },
         {"company.list", "company.get", "person.list"}},
        {"update refused",
         [&] { return app_.post(kProjects + "/" + sid + "/edit", "name=&status=a&priority=b"); },
         {"company.list", "company.get", "person.list", "project.get"}},
    };
    for (const Case& c : cases) {
        // Clearing before each request drops the calls of the setup and of the previous case, so
        // the comparison sees one request at a time.
        app_.calls().clear();
        const Response r = c.request();
        // The cases mix pages, redirects after a save and forms shown again, so the check only
        // asks for a status below the error range. The exact statuses are left to the other tests.
        EXPECT_LT(r.status, 400) << c.what;
        EXPECT_EQ(app_.calls().methods(), c.methods) << c.what;
    }
}

TEST_F(ProjectPages, CreateMapsTheFormWithItsFallbacks) {
    struct Case {
        std::string body;
        ProjectStatus status;
        Priority priority;
        std::optional<double> budget;
    };
    // Status and priority match by exact spelling: "Active" with a capital and the unknown
    // "urgent" fall back to Planning and Medium, as do empty values. A budget that is no plain
    // finite number is dropped without refusing the form. In a form body "+12" decodes to " 12"
    // with a leading space, which is dropped too, while "1e3" is read as 1000.
    const Case cases[] = {
        {"status=on_hold&priority=high&budget=12.5", ProjectStatus::OnHold, Priority::High, 12.5},
        {"status=Active&priority=urgent&budget=abc", ProjectStatus::Planning, Priority::Medium,
         std::nullopt},
        {"status=&priority=&budget=", ProjectStatus::Planning, Priority::Medium, std::nullopt},
        {"status=active&priority=low&budget=+12", ProjectStatus::Active, Priority::Low,
         std::nullopt},
        {"status=active&priority=low&budget=NaN", ProjectStatus::Active, Priority::Low,
         std::nullopt},
        {"status=active&priority=low&budget=-inf", ProjectStatus::Active, Priority::Low,
         std::nullopt},
        {"status=active&priority=low&budget=1e3", ProjectStatus::Active, Priority::Low, 1000.0},
    };
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The projects of earlier cases stay in the store, so a snapshot from before the post is
        // needed to tell which record this case added.
        const auto before = stored_all();
        // The posted tags decode to " a, ,b,". Splitting at the commas, trimming and leaving out
        // blank parts gives "a" and "b". The name is trimmed as well, but the description keeps
        // its outer spaces. Empty sids, dates and currency are stored as absent values, not as
        // empty strings.
        const auto r =
            app_.post(kProjects + "/new",
                      "name=+Apollo+&description=+as+posted+&company_sid=&owner_sid=&start_date="
                      "2024-01-15&target_date=&currency=&tags=+a%2C+%2Cb%2C&" +
                          c.body,
                      "/pre");
        // A create answers with a redirect to the project list under the prefix, whereas an update
        // redirects to the project itself.
        ASSERT_EQ(r.status, 303) << r.body;
        EXPECT_EQ(header_of(r, "location"), "/pre/c/larkmoor/projects");
        const auto projects = new_records(before, stored_all());
        // This must stop the test on failure, because the next lines index the first new record.
        ASSERT_EQ(projects.size(), 1u);
        ++seen;
        const ProjectView& p = projects[0];
        EXPECT_EQ(p.name, "Apollo");
        EXPECT_EQ(p.description, " as posted ");
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.priority, c.priority);
        EXPECT_EQ(p.budget, c.budget);
        EXPECT_EQ(p.company_sid, std::nullopt);
        EXPECT_EQ(p.owner_sid, std::nullopt);
        EXPECT_EQ(p.currency, std::nullopt);
        EXPECT_EQ(p.start_date, "2024-01-15");
        EXPECT_EQ(p.target_date, std::nullopt);
        EXPECT_EQ(p.tags, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(p.progress, 0);
    }
    EXPECT_EQ(seen, std::size(cases));
}

TEST_F(ProjectPages, RefusedFormsShowTheirMessageAndSaveNothing) {
    // A stored project is needed both as the target of the edit cases and to prove at the end that
    // none of the refusals touched it.
    const std::string sid = store(kApollo);
    // The form comes back with what was posted, not the stored project.
    const RefusedForm cases[] = {
        {kProjects + "/new", "name=+%09&status=active&priority=low&description=typed",
         "Project name is required", kProjects + "/new", "\ntyped</textarea>"},
        {kProjects + "/" + sid + "/edit", "name=&status=active&priority=low&description=typed",
         "Project name is required", kProjects + "/" + sid + "/edit", "\ntyped</textarea>"},
        {kProjects + "/zzzz/edit", "name=&status=active&priority=low&description=typed",
         "Project name is required", kProjects + "/new", "\ntyped</textarea>"},
        {kProjects + "/new", "name=X&status=active&priority=low&start_date=15.01.2024",
         "Start Date must be a date (YYYY-MM-DD)", kProjects + "/new", "value=\"15.01.2024\""},
        {kProjects + "/" + sid + "/edit",
         "name=X&status=active&priority=low&target_date=soon&description=typed",
         "Target Date must be a date (YYYY-MM-DD)", kProjects + "/" + sid + "/edit",
         "value=\"soon\""},
    };
    // The first name decodes to a space and a tab and counts as empty. For the unknown id "zzzz"
    // the missing name is reported and not a missing project, and the form that comes back is
    // expected to post to the create address. Dates that do not fit are echoed as typed, so the
    // user can correct them.
    expect_refused_forms(app_, cases);
    const auto projects = stored_all();
    // One project with its old name means that no refused create added a record and no refused
    // edit overwrote the stored one.
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].name, kApollo.name);
}

TEST_F(ProjectPages, FailedSavesShowThePostedValuesWithTheirMessages) {
    // The project has to be saved while the store still works, since the update below needs the
    // sid of a real record.
    const std::string sid = store(kApollo);
    app_.break_store();
    const auto created = app_.post(kProjects + "/new", "name=+Nova+&status=active&priority=high");
    // Although every store call fails by now, the answer is still the form page with an alert, so
    // what the user typed is not lost.
    ASSERT_TRUE(is_html_page(created));
    EXPECT_EQ(alert_text(created.body),
              "Failed to save project: " + std::string(store_unavailable_text(false)));
    // The value comes back trimmed: " Nova " was posted and "Nova" is shown.
    EXPECT_TRUE(contains(created.body, "value=\"Nova\""));
    EXPECT_EQ(form_action(created.body), kProjects + "/new");

    const auto updated =
        app_.post(kProjects + "/" + sid + "/edit", "name=Nova&status=active&priority=high");
    ASSERT_TRUE(is_html_page(updated));
    EXPECT_EQ(alert_text(updated.body),
              "Failed to update project: " + std::string(store_unavailable_text(false)));
    // The form keeps pointing at the edit address, so sending it again retries the update and does
    // not create a second project.
    EXPECT_EQ(form_action(updated.body), kProjects + "/" + sid + "/edit");
    EXPECT_TRUE(contains(updated.body, "value=\"Nova\""));
}

TEST_F(ProjectPages, UpdateKeepsWhatTheFormDoesNotCarry) {
    // Swimlanes and links have no field in the form. They are filled here so that an update which
    // built a new record from the form alone would lose them and fail the test.
    ProjectView original = kApollo;
    original.swimlanes = {Swimlane{.name = "Doing", .order = 2, .is_done = false}};
    original.links = {"contract:00ab"};
    const std::string sid = store(original);
    // Budget and tags are posted empty and the start date is not posted at all. For fields that
    // belong to the form both mean "no value", so the stored 1500, the two tags and the date are
    // cleared.
    const auto r = app_.post(kProjects + "/" + sid + "/edit",
                             "name=Apollo+II&status=completed&priority=low&budget=&tags=", "/pre");
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(header_of(r, "location"), "/pre/c/larkmoor/projects/" + sid);
    const ProjectView p = stored(sid);
    EXPECT_EQ(p.name, "Apollo II");
    EXPECT_EQ(p.status, ProjectStatus::Completed);
    EXPECT_EQ(p.budget, std::nullopt);
    EXPECT_TRUE(p.tags.empty());
    EXPECT_EQ(p.start_date, std::nullopt);  // carried by the form, posted absent
    // The end date, progress, swimlanes and links are not part of the form, so they must be
    // carried over from the stored record.
    EXPECT_EQ(p.end_date, "2024-06-30");
    EXPECT_EQ(p.progress, 40);
    EXPECT_EQ(p.swimlanes, original.swimlanes);
    EXPECT_EQ(p.links, original.links);
    // Still one record, so the update replaced the project under its sid and did not add a copy.
    EXPECT_EQ(stored_all().size(), 1u);
}

TEST_F(ProjectPages, BodiesThatDoNotDecodeAreRefused) {
    // Field names are case-sensitive, so "Name" does not count as name. The unknown field id
    // raises no message of its own: the third body is refused for the missing status. A field sent
    // twice is refused, even where the value could hold several entries.
    const RefusedBody cases[] = {
        {"status=a&priority=b", "missing field `name`"},
        {"Name=x&status=a&priority=b", "missing field `name`"},
        {"name=x&priority=b&id=7", "missing field `status`"},
        {"name=x&status=a&priority=b&tags=1&tags=2", "duplicate field `tags`"},
    };
    expect_refused_bodies(app_, kProjects + "/new", cases);
    EXPECT_TRUE(stored_all().empty());
}

}  // namespace
}  // namespace zorv::project_pages_test
