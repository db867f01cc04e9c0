// The milestone pages as the router serves them, against the real
// vadu-local record store (and a store whose every call fails).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_checks.hpp"
#include "pages_test_app.hpp"
#include "record_page_test.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"

namespace zorv::milestone_pages_test {
namespace {

using namespace testing;
using Methods = std::vector<std::string>;

constexpr std::string_view kContext = "larkmoor";
const std::string kMilestones = "/c/larkmoor/milestones";

// Each test starts with one project already saved in the larkmoor context, because a milestone
// form is refused without a project and the detail page shows the project's name. The "&" in that
// name lets the pages prove that they escape it.
class MilestonePages : public RecordPageTest<MilestoneView> {
  protected:
    void SetUp() override {
        auto project = save_project(app_.store(), ProjectView{.name = "Apollo & co"}, kContext);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty project_.
        ASSERT_TRUE(project);
        project_ = *project;
    }

    // Sid of the saved project, which tests put into milestones, form bodies and expected links.
    std::string project_;
};

TEST_F(MilestonePages, ListShowsBadgesProgressAndDueDates) {
    // Pending at 100% is deliberate: the badge must follow the stored status and the progress
    // column the stored number, neither worked out from the other.
    const std::string launch = store({.name = "Launch",
                                      .status = MilestoneStatus::Pending,
                                      .due_date = "2024-05-01",
                                      .progress = 100});
    // Only the name is set, so this row shows the defaults: Not Started, 0% and a dash for the
    // missing date.
    store({.name = "Plan"});
    // The second argument is the path prefix the app is served under; every link expected below
    // has to begin with it.
    const auto r = app_.get(kMilestones, "/pre");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body,
                         "<h1><i class=\"bi bi-flag\"></i> Milestones</h1>\n<div><a "
                         "href=\"/pre/c/larkmoor/milestones/new\" class=\"btn "
                         "btn-success\"><i class=\"bi bi-plus-lg\"></i> New "
                         "Milestone</a></div>"));
    EXPECT_TRUE(contains(r.body,
                         "<tr><th>ID</th><th>Name</th><th>Status</th><th>Progress</th>"
                         "<th>Due Date</th></tr>"));
    EXPECT_TRUE(contains(r.body, "<tr><td><a href=\"/pre/c/larkmoor/milestones/" + launch + "\">" +
                                     launch +
                                     "</a></td><td>Launch</td><td><span class=\"badge "
                                     "bg-info\">Pending</span></td><td>100%</td>"
                                     "<td>2024-05-01</td></tr>"));
    EXPECT_TRUE(contains(r.body,
                         "</a></td><td>Plan</td><td><span class=\"badge "
                         "bg-secondary\">Not Started</span></td><td>0%</td><td>-</td>"));
}

TEST_F(MilestonePages, DetailShowsDeliverablesProjectAndCompletionDate) {
    // A completed milestone at 60% shows that completion does not push progress to 100. The time
    // 1709251200 is midnight UTC on 2024-03-01, and the page prints only the date.
    const std::string sid = store({.name = "Launch <v1>",
                                   .description = "Go",
                                   .project_sid = project_,
                                   .status = MilestoneStatus::Completed,
                                   .due_date = "2024-03-15",
                                   .completed_at = 1709251200,  // 2024-03-01
                                   .progress = 60,
                                   .deliverables = {"Rocket", "Fuel & food"}});
    const auto r = app_.get(kMilestones + "/" + sid, "/pre");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Milestone: Launch &lt;v1&gt; - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body, "<a href=\"/pre/c/larkmoor\">Dashboard</a>"));
    EXPECT_TRUE(contains(r.body,
                         "<h4><i class=\"bi bi-flag\"></i> Launch &lt;v1&gt;</h4>\n<div>"
                         "<span class=\"badge bg-success\">Completed</span></div>"));
    EXPECT_TRUE(contains(r.body,
                         "<p>Go</p><p><strong>Deliverables:</strong> </p><ul><li>Rocket"
                         "</li><li>Fuel &amp; food</li></ul>"));
    // The progress number appears twice, as text and as the bar's width, and both must be 60%.
    EXPECT_TRUE(contains(
        r.body, "<p><strong>Project:</strong> <a href=\"/pre/c/larkmoor/projects/" + project_ +
                    "\">Apollo &amp; co</a></p><p><strong>Progress:</strong> "
                    "60%</p><div class=\"progress mb-3\"><div "
                    "class=\"progress-bar\" style=\"width: 60%\"></div></div>"
                    "<p><strong>Due Date:</strong> 2024-03-15</p><p><strong>"
                    "Completed Date:</strong> 2024-03-01</p>"));
    EXPECT_TRUE(contains(r.body, "Tasks (0)</h5>"));
    EXPECT_TRUE(contains(r.body, "No comments yet."));

    // "zzzz" names no stored project. The page still opens and shows a dash for it, the same as
    // for the dates and deliverables that were never set.
    const std::string bare = store({.name = "Bare", .project_sid = "zzzz"});
    const auto b = app_.get(kMilestones + "/" + bare);
    ASSERT_TRUE(is_html_page(b));
    EXPECT_TRUE(contains(b.body, "<ul><li>-</li></ul>"));
    EXPECT_TRUE(contains(b.body, "<p><strong>Project:</strong> -</p>"));
    EXPECT_TRUE(contains(b.body, "<p><strong>Completed Date:</strong> -</p>"));
    EXPECT_TRUE(contains(b.body, "<p><strong>Due Date:</strong> -</p>"));
}

// Each case pins the exact store calls in order, so an added, dropped or reordered read fails here
// even when the page looks the same.
TEST_F(MilestonePages, NotFoundAndTheStoreCallsOfEachPage) {
    const std::string sid = store({.name = "M", .project_sid = project_});
    expect_not_found(app_.get(kMilestones + "/zzzz"), "Milestone not found");
    struct Case {
        std::string what;
        std::function<Response()> request;
        Methods methods;
        int status;
    };
    // The edit form loads its project and person choices before the milestone, so an unknown sid
    // costs the same four calls and only then gives 404. A good create makes one write and never
    // reads the project it names. A refused create writes nothing, but must load the choices again
    // to redraw the form, and answers 200.
    const Case cases[] = {
        {"detail",
         [&] { return app_.get(kMilestones + "/" + sid); },
         {"milestone.get", "project.get"},
         200},
        {"edit form",
         [&] { return app_.get(kMilestones + "/" + sid + "/edit"); },
         {"project.list", "project.get", "person.list", "milestone.get"},
         200},
        {"edit form of no milestone",
         [&] { return app_.get(kMilestones + "/zzzz/edit"); },
         {"project.list", "project.get", "person.list", "milestone.get"},
         404},
        {"create",
         [&] {
             return app_.post(kMilestones + "/new",
                              "name=N&project_sid=" + project_ + "&status=x&priority=y");
         },
         {"milestone.set"},
         303},
        {"create refused",
         [&] {
             return app_.post(kMilestones + "/new", "name=N&project_sid=+&status=x&priority=y");
         },
         {"project.list", "project.get", "person.list"},
         200},
    };
    for (const Case& c : cases) {
        // Clearing comes right before the request, so that the saves made in setup and the calls
        // of earlier cases are not counted.
        app_.calls().clear();
        const Response r = c.request();
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(app_.calls().methods(), c.methods) << c.what;
        if (c.status == 404) EXPECT_EQ(r.body, "Milestone not found");
    }
}

TEST_F(MilestonePages, CreateMapsTheFormWithItsFallbacks) {
    // The deliverables decode to " Rocket ", an empty line, a line of two spaces, "Fuel" and "Food
    // ". Fuel and Food are parted by a bare line feed, so both line endings must split.
    // "Completed" and "urgent" match no word and take their fallbacks instead of being refused.
    const auto r = app_.post(
        kMilestones + "/new",
        "name=+Launch+&description=+d+&project_sid=+" + project_ +
            "+&owner_sid=&status=Completed&priority=urgent&due_date=&deliverables=+Rocket+%0D%0A"
            "%0D%0A++%0D%0AFuel%0AFood+&tags=a%2C+%2Cb",
        "/pre");
    ASSERT_EQ(r.status, 303) << r.body;
    EXPECT_EQ(header_of(r, "location"), "/pre/c/larkmoor/milestones");
    const auto milestones = stored_all();
    // This must stop the test on failure, because the next line takes the first element.
    ASSERT_EQ(milestones.size(), 1u);
    const MilestoneView& m = milestones[0];
    // The name is stored trimmed, unlike the description and project_sid below, which keep their
    // outer spaces.
    EXPECT_EQ(m.name, "Launch");
    EXPECT_EQ(m.description, " d ");
    EXPECT_EQ(m.project_sid, " " + project_ + " ");  // checked trimmed, stored as posted
    EXPECT_EQ(m.owner_sid, std::nullopt);
    EXPECT_EQ(m.status, MilestoneStatus::NotStarted);
    EXPECT_EQ(m.priority, Priority::Medium);
    EXPECT_EQ(m.due_date, std::nullopt);
    EXPECT_EQ(m.deliverables, (std::vector<std::string>{"Rocket", "Fuel", "Food"}));
    EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b"}));
    // The form posts neither progress nor completion time nor links, so a new milestone starts
    // with 0, none and an empty list.
    EXPECT_EQ(m.progress, 0);
    EXPECT_EQ(m.completed_at, std::nullopt);
    EXPECT_TRUE(m.links.empty());
}

TEST_F(MilestonePages, RefusedAndFailedFormsShowTheirMessages) {
    // One milestone is stored beforehand so that the edit cases have a real sid to post to.
    const std::string sid = store({.name = "Stored", .project_sid = project_});
    const std::string good = "&status=pending&priority=high";
    // The last entry of each row is the path the redrawn form must post to. An edit of a stored
    // milestone keeps its edit path, but one of the unknown "zzzz" falls back to the path for
    // creating.
    const RefusedForm cases[] = {
        {kMilestones + "/new", "name=+&project_sid=" + project_ + good,
         "Milestone name and project are required", kMilestones + "/new"},
        {kMilestones + "/new", "name=N&project_sid=%09" + good,
         "Milestone name and project are required", kMilestones + "/new"},
        {kMilestones + "/" + sid + "/edit", "name=N&project_sid=" + good,
         "Milestone name and project are required", kMilestones + "/" + sid + "/edit"},
        {kMilestones + "/zzzz/edit", "name=&project_sid=" + good,
         "Milestone name and project are required", kMilestones + "/new"},
        {kMilestones + "/new", "name=N&project_sid=p&due_date=tomorrow" + good,
         "Due Date must be a date (YYYY-MM-DD)", kMilestones + "/new"},
    };
    expect_refused_forms(app_, cases);
    // Still only the milestone saved at the start: none of the refused posts wrote anything.
    EXPECT_EQ(stored_all().size(), 1u);

    // Everything that needs a working store has to come before this call, as each later store call
    // fails. The sid above was saved while it still worked.
    app_.break_store();
    const auto created = app_.post(kMilestones + "/new", "name=N&project_sid=p" + good);
    // Only the start of the message is compared, since the rest comes from the store's own error.
    // The posted name must survive in the redrawn form, so the user does not have to type it
    // again.
    EXPECT_TRUE(alert_text(created.body).starts_with("Failed to save milestone: "));
    EXPECT_TRUE(contains(created.body, "value=\"N\""));
    const auto updated =
        app_.post(kMilestones + "/" + sid + "/edit", "name=N&project_sid=p" + good);
    EXPECT_TRUE(alert_text(updated.body).starts_with("Failed to update milestone: "));
    // The form keeps its edit path even though the milestone cannot be read, so posting again
    // would still be an update and not a second record.
    EXPECT_EQ(form_action(updated.body), kMilestones + "/" + sid + "/edit");
}

TEST_F(MilestonePages, UpdateKeepsCompletionProgressAndLinks) {
    // Completion time, progress and links are set here because the edit form does not carry them.
    // An update that built a fresh record from the body alone would wipe them.
    const std::string sid = store({.name = "Stored",
                                   .project_sid = project_,
                                   .completed_at = 1709251200,
                                   .progress = 70,
                                   .deliverables = {"old"},
                                   .links = {"task:00ab"}});
    const auto r = app_.post(kMilestones + "/" + sid + "/edit",
                             "name=Renamed&project_sid=" + project_ +
                                 "&status=completed&priority=high&deliverables=new");
    ASSERT_EQ(r.status, 303) << r.body;
    // An update leads back to the milestone's own page, while a create leads to the list.
    EXPECT_EQ(header_of(r, "location"), kMilestones + "/" + sid);
    const MilestoneView m = stored(sid);
    EXPECT_EQ(m.name, "Renamed");
    EXPECT_EQ(m.status, MilestoneStatus::Completed);
    // A posted list replaces the stored one outright; "old" is gone, not merged with "new".
    EXPECT_EQ(m.deliverables, std::vector<std::string>{"new"});
    EXPECT_EQ(m.completed_at, 1709251200u);
    // Posting the status completed changes neither number: progress stays 70 and the earlier
    // completion time is not renewed.
    EXPECT_EQ(m.progress, 70);
    EXPECT_EQ(m.links, std::vector<std::string>{"task:00ab"});
}

TEST_F(MilestonePages, BodiesThatDoNotDecodeAreRefused) {
    // These fail while decoding, before the check for blank values. A missing project_sid is
    // refused here with the field's name, whereas an empty one decodes and gets the form back with
    // its message. The second body lacks both name and priority, and name is the one reported.
    const RefusedBody cases[] = {
        {"name=x&status=a&priority=b", "missing field `project_sid`"},
        {"project_sid=p&status=a", "missing field `name`"},
        {"name=x&project_sid=p&status=a&priority=b&deliverables=1&deliverables=2",
         "duplicate field `deliverables`"},
    };
    expect_refused_bodies(app_, kMilestones + "/new", cases);
    EXPECT_TRUE(stored_all().empty());
}

}  // namespace
}  // namespace zorv::milestone_pages_test
