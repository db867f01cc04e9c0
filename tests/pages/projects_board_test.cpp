// The kanban board and the projects dashboard as the router serves them,
// against the real vadu-local record store.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_checks.hpp"
#include "pages/projects/projects_dashboard.hpp"
#include "pages_test_app.hpp"
#include "store/list_loaders.hpp"
#include "store/record_saves.hpp"
#include "ui/external_checks.hpp"
#include "ui/page_links.hpp"

namespace zorv::projects_board_test {
namespace {

using namespace testing;

// The requests below spell this context out in their paths, so changing it here alone would leave
// the pages looking in a context without the saved records.
constexpr std::string_view kContext = "larkmoor";

// Fixture that saves records straight into the app's store and then asks for the boards over the
// router. GoogleTest builds a new fixture for each test, so neither records nor a broken store
// carry over. The overloads of store pick the save by view type, and only the one for tasks hands
// back a sid.
class ProjectBoards : public ::testing::Test {
  protected:
    // ASSERT macros cannot be used in a function that returns a value, so a failed save is
    // recorded with EXPECT and an empty sid is returned. The error text is read only when the
    // check fails.
    std::string store(const TaskView& task) {
        auto sid = save_task(app_.store(), task, kContext);
        EXPECT_TRUE(sid) << sid.error().text();
        return sid ? *sid : std::string();
    }
    // A failed ASSERT here ends this helper and marks the test as failed, but the calling test
    // runs on.
    void store(const ProjectView& project) {
        ASSERT_TRUE(save_project(app_.store(), project, kContext));
    }
    void store(const MilestoneView& m) { ASSERT_TRUE(save_milestone(app_.store(), m, kContext)); }

    PagesApp app_;
};

// The search moves on by one character after each hit, so overlapping matches would count
// separately: "aa" is found twice in "aaa". The row markers counted below cannot overlap.
std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The text of each kanban column, in page order.
std::vector<std::string> columns(const std::string& page) {
    // Each piece runs from one opening tag to the next. The last column has no successor and
    // therefore takes the rest of the page, including whatever follows the board.
    std::vector<std::string> out;
    const std::string_view open = "<div class=\"kanban-column\">";
    for (auto at = page.find(open); at != std::string::npos;) {
        const auto next = page.find(open, at + 1);
        out.push_back(page.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return out;
}

// The task names of the cards in a column, in order.
std::vector<std::string> card_names(const std::string& column) {
    // A card's name is taken to be its bold text, so any other bold text in a column would show up
    // here as an extra card.
    std::vector<std::string> names;
    for (auto at = column.find("<strong>"); at != std::string::npos;
         at = column.find("<strong>", at + 1))
        names.push_back(between(column.substr(at), "<strong>", "</strong>"));
    return names;
}

TEST_F(ProjectBoards, KanbanPutsTheFiveStatusesInColumnsInStoreOrder) {
    // Eleven tasks cover nine statuses, but the board has columns for five of them. The four tasks
    // x1 to x4 are expected in no column, which leaves 3 + 1 + 1 + 1 + 1 = 7 cards. Three backlog
    // tasks make the order within a column visible.
    const std::pair<std::string, TaskStatus> tasks[] = {
        {"b1", TaskStatus::Backlog}, {"t1", TaskStatus::Todo},    {"p1", TaskStatus::InProgress},
        {"r1", TaskStatus::Review},  {"d1", TaskStatus::Done},    {"x1", TaskStatus::Blocked},
        {"x2", TaskStatus::Testing}, {"x3", TaskStatus::Closed},  {"x4", TaskStatus::Cancelled},
        {"b2", TaskStatus::Backlog}, {"b3", TaskStatus::Backlog},
    };
    for (const auto& [name, status] : tasks)
        store(TaskView{.name = name, .priority = TaskPriority::Critical, .status = status});
    // The expected backlog order is read through the loader and not assumed to be b1, b2, b3,
    // because the store's listing order need not be the order of the saves.
    auto listed = load_all_tasks(app_.store(), kContext);
    ASSERT_TRUE(listed);
    std::vector<std::string> backlog_order;
    for (const TaskView& t : *listed)
        if (t.status == TaskStatus::Backlog) backlog_order.push_back(t.name);

    const auto r = app_.get("/c/larkmoor/projects/kanban", "/pre");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body, "<title>Kanban Board - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<h1><i class=\"bi bi-kanban\"></i> Kanban Board</h1>\n<div><a "
                         "href=\"/pre/c/larkmoor/projects\" class=\"btn "
                         "btn-outline-secondary\"><i class=\"bi bi-list\"></i> List "
                         "View</a></div>"));
    const auto cols = columns(r.body);
    // This has to stop the test when the number differs, since the loop below indexes five
    // columns.
    ASSERT_EQ(cols.size(), 5u);
    const struct {
        std::string header;
        std::vector<std::string> cards;
    } expected[] = {
        {"<span><i class=\"bi bi-inbox\"></i> Backlog</span><span class=\"kanban-count\">3</span>",
         backlog_order},
        {"<span><i class=\"bi bi-list-task\"></i> To Do</span><span "
         "class=\"kanban-count\">1</span>",
         {"t1"}},
        {"<span><i class=\"bi bi-play-circle\"></i> In Progress</span><span "
         "class=\"kanban-count\">1</span>",
         {"p1"}},
        {"<span><i class=\"bi bi-eye\"></i> Review</span><span class=\"kanban-count\">1</span>",
         {"r1"}},
        {"<span><i class=\"bi bi-check-circle\"></i> Done</span><span "
         "class=\"kanban-count\">1</span>",
         {"d1"}},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].header);
        EXPECT_TRUE(contains(cols[i], expected[i].header)) << cols[i];
        // Comparing the whole list of names also catches a card that landed in the wrong column,
        // for example a blocked task under "In Progress".
        EXPECT_EQ(card_names(cols[i]), expected[i].cards);
    }
    // All tasks were saved with priority Critical, which is what gives the card its red border.
    EXPECT_TRUE(contains(cols[1], "<div class=\"card kanban-card mb-2 border-danger\">"));
    EXPECT_TRUE(contains(cols[1], "href=\"/pre/c/larkmoor/tasks/"));

    // A store that cannot be reached is no empty board.
    app_.break_store();
    expect_store_unavailable(app_.get("/c/larkmoor/projects/kanban"));
}

// The value and subtitle of a metric card, by its title.
std::string metric(const std::string& page, std::string_view title) {
    // The closing icon and heading tags around the title keep "Progress" from matching the "In
    // Progress" card. The cut ends before the next closing span, so the value is the text after
    // its last '>'. The result puts the subtitle first, as in "11 total projects | 6". If the cut
    // holds no '>', npos + 1 wraps to 0 and the whole cut becomes the value.
    const std::string card = between(page, "</i> " + std::string(title) + "</h6>", "</span>");
    return between(card, "opacity-75\">", "</div>") + " | " + card.substr(card.rfind('>') + 1);
}

// The table body of a data card, by its title.
std::string table_of(const std::string& page, std::string_view title) {
    // The cut starts at the card's title, so the count badge and the table head are part of the
    // result along with the rows.
    return between(page, std::string(title) + "</span>", "</table>");
}

TEST_F(ProjectBoards, DashboardFiguresOnAFixture) {
    // Active and InProgress together give the 6 active projects, P1 to P6, one more than the table
    // has rows. NotStarted is counted with Planning. The cancelled project has no tile in the
    // overview, but it does count in the total of 11 and in the average progress.
    const std::pair<ProjectStatus, unsigned> projects[] = {
        {ProjectStatus::Active, 75},     {ProjectStatus::InProgress, 74},
        {ProjectStatus::Active, 50},     {ProjectStatus::Active, 49},
        {ProjectStatus::InProgress, 25}, {ProjectStatus::Active, 24},
        {ProjectStatus::Completed, 100}, {ProjectStatus::Cancelled, 0},
        {ProjectStatus::Planning, 10},   {ProjectStatus::NotStarted, 0},
        {ProjectStatus::OnHold, 30},
    };
    int n = 0;
    for (const auto& [status, progress] : projects)
        store(ProjectView{.name = "P" + std::to_string(++n),
                          .status = status,
                          .progress = static_cast<std::uint8_t>(progress)});
    // The tasks are named T1 to T12 in this order. The high priority table is expected to take
    // High and Critical tasks that are neither done nor cancelled: T3, T4, T5, T9, T11 and T12. A
    // closed task such as T5 still counts, while T7 with priority Highest does not.
    const std::pair<TaskStatus, TaskPriority> tasks[] = {
        {TaskStatus::Done, TaskPriority::High},
        {TaskStatus::Done, TaskPriority::Low},
        {TaskStatus::InProgress, TaskPriority::Critical},
        {TaskStatus::Blocked, TaskPriority::High},
        {TaskStatus::Closed, TaskPriority::Critical},
        {TaskStatus::Cancelled, TaskPriority::High},
        {TaskStatus::Todo, TaskPriority::Highest},
        {TaskStatus::Backlog, TaskPriority::Medium},
        {TaskStatus::Review, TaskPriority::High},
        {TaskStatus::Testing, TaskPriority::Low},
        {TaskStatus::Backlog, TaskPriority::Critical},
        {TaskStatus::Todo, TaskPriority::High},
    };
    // The counter starts again so that the task names match their position in the table above.
    n = 0;
    for (const auto& [status, priority] : tasks)
        store(TaskView{.name = "T" + std::to_string(++n), .priority = priority, .status = status});
    // The milestones are saved out of date order, so the order checked later must come from
    // sorting. Only the completed one is expected to be left out, while the missed one stays in
    // the list.
    store(MilestoneView{
        .name = "done", .status = MilestoneStatus::Completed, .due_date = "2024-01-01"});
    store(MilestoneView{
        .name = "missed", .status = MilestoneStatus::Missed, .due_date = "2024-03-01"});
    store(MilestoneView{.name = "undated"});
    store(
        MilestoneView{.name = "dec", .status = MilestoneStatus::Pending, .due_date = "2023-12-01"});
    store(MilestoneView{
        .name = "feb", .status = MilestoneStatus::InProgress, .due_date = "2024-02-01"});

    // From here on only the calls of the dashboard request are to be looked at, not those made
    // while the fixture was saved.
    app_.calls().clear();
    const auto r = app_.get("/c/larkmoor/projects/dashboard", "/pre");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    // The three lists in this order (the loaders read the listed records between).
    std::vector<std::string> lists;
    for (const std::string& method : app_.calls().methods())
        if (method.ends_with(".list")) lists.push_back(method);
    // Comparing the exact list also shows that each kind of record is listed once, although
    // several cards and tables draw on the same tasks and projects.
    EXPECT_EQ(lists, (std::vector<std::string>{"project.list", "milestone.list", "task.list"}));
    EXPECT_TRUE(contains(r.body, "<title>Projects Dashboard - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "href=\"/pre/c/larkmoor/projects/kanban\" class=\"btn "
                         "btn-outline-primary btn-sm\"><i class=\"bi "
                         "bi-kanban\"></i> Kanban</a>"));

    // The six are the four Active and two InProgress projects, and the subtitle counts all eleven.
    EXPECT_EQ(metric(r.body, "Active"), "11 total projects | 6");
    // Only T3 has the status InProgress. Blocked, review and testing tasks are not added to this
    // figure.
    EXPECT_EQ(metric(r.body, "In Progress"), "12 total tasks | 1");
    // Only Done counts as completed, not Closed, and 2 / 12 = 16.7 is rounded to 17.
    EXPECT_EQ(metric(r.body, "Completed"), "17% completion | 2");  // 2 of 12
    // (75+74+50+49+25+24+100+0+10+0+30) / 11 over every project = 39.7
    EXPECT_EQ(metric(r.body, "Progress"), "across active projects | 40%");

    // The blocks are cut out between neighbouring headings, so these cuts rely on the page showing
    // the overview, the pipeline and the active projects in this order.
    const std::string overview = between(r.body, "Project Status Overview", "Task Pipeline");
    const std::string pipeline = between(r.body, "Task Pipeline", "Active Projects");
    // Turns each tile of a block into its figure and label, such as "2 Planning", so that one
    // comparison checks the numbers, the labels and their order.
    auto counts = [](const std::string& block) {
        std::vector<std::string> out;
        for (auto at = block.find("fw-bold\">"); at != std::string::npos;
             at = block.find("fw-bold\">", at + 1))
            out.push_back(between(block.substr(at), "fw-bold\">", "</div>") + " " +
                          between(block.substr(at), "text-muted\">", "</div>"));
        return out;
    };
    // The tiles add up to 10 of the 11 projects, because the cancelled one belongs to none of
    // them.
    EXPECT_EQ(counts(overview),
              (std::vector<std::string>{"2 Planning", "6 Active", "1 On Hold", "1 Done"}));
    // The tiles cover 8 of the 12 tasks. The blocked, closed, cancelled and testing ones, T4, T5,
    // T6 and T10, appear in no stage.
    EXPECT_EQ(counts(pipeline),
              (std::vector<std::string>{"2 Backlog", "2 Todo", "1 Active", "1 Review", "2 Done"}));

    // Five rows under badges with the full counts.
    const std::string active = table_of(r.body, "Active Projects");
    EXPECT_TRUE(
        contains(r.body, "Active Projects</span><span class=\"badge bg-primary\">6</span>"));
    // Only rows that open with a td are counted, so a header row made of th cells would not be
    // included.
    EXPECT_EQ(count_of(active, "<tr><td>"), 5u);
    // P6 was saved last of the six active projects and also has the lowest progress, 24, and it is
    // the one that must fall off the table of five.
    EXPECT_FALSE(contains(active, ">P6</a>"));
    EXPECT_TRUE(contains(active,
                         ">P1</a></td><td><div class=\"progress\" style=\"height: "
                         "20px;\"><div class=\"progress-bar bg-success\" style=\"width: "
                         "75%\">75%</div></div></td>"));

    // Five milestones were saved and the completed one is not upcoming, which leaves 4.
    EXPECT_TRUE(contains(r.body,
                         "Upcoming Milestones</span><span class=\"badge "
                         "bg-warning\">4</span>"));
    const std::string milestones = table_of(r.body, "Upcoming Milestones");
    std::vector<std::string> order;
    for (auto at = milestones.find("<a href"); at != std::string::npos;
         at = milestones.find("<a href", at + 1))
        order.push_back(between(milestones.substr(at), "\">", "</a>"));
    // The milestone without a due date comes first, and the others follow by date: 2023-12-01,
    // 2024-02-01, 2024-03-01.
    EXPECT_EQ(order, (std::vector<std::string>{"undated", "dec", "feb", "missed"}));

    EXPECT_TRUE(contains(r.body,
                         "High Priority Tasks</span><span class=\"badge "
                         "bg-danger\">6</span>"));
    const std::string high = table_of(r.body, "High Priority Tasks");
    EXPECT_EQ(count_of(high, "<tr><td>"), 5u);
    // The angle brackets belong to the search text: without them "T1" would also be found inside
    // "T11".
    for (std::string_view name : {">T3<", ">T4<", ">T5<", ">T9<", ">T11<"})
        EXPECT_TRUE(contains(high, name)) << name;
    // Each name is absent for a different reason: T1 is done, T6 is cancelled, T7 has priority
    // Highest, and T12 qualifies but is the sixth of five rows.
    for (std::string_view name : {">T1<", ">T6<", ">T7<", ">T12<"})
        EXPECT_FALSE(contains(high, name)) << name;
    EXPECT_TRUE(contains(high,
                         ">T4</a></td><td><span class=\"badge bg-warning\">High</span>"
                         "</td><td>blocked</td></tr>"));
    EXPECT_TRUE(contains(r.body,
                         "href=\"/pre/c/larkmoor/tasks\" class=\"btn btn-sm "
                         "btn-outline-primary w-100\">View All Tasks</a>"));
}

TEST_F(ProjectBoards, DashboardWithoutRecordsShowsZerosAndWithoutAStoreAnswers503) {
    // Nothing is saved in this context, so the page has to cope with totals of zero.
    const auto r = app_.get("/c/pembry/projects/dashboard");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_EQ(metric(r.body, "Active"), "0 total projects | 0");
    // With no tasks there is nothing to divide by, and the page must show 0% for 0 of 0. The
    // average progress below has the same edge case.
    EXPECT_EQ(metric(r.body, "Completed"), "0% completion | 0");
    EXPECT_EQ(metric(r.body, "Progress"), "across active projects | 0%");
    // The cards stay on the page with an empty table body, so an empty context still shows the
    // full layout.
    for (std::string_view title : {"Active Projects", "Upcoming Milestones", "High Priority Tasks"})
        EXPECT_TRUE(contains(table_of(r.body, title), "<tbody>\n</tbody>")) << title;
    app_.break_store();
    expect_store_unavailable(app_.get("/c/larkmoor/projects/dashboard"));
}

TEST(ProjectsDashboard, ProgressBarClassesByThreshold) {
    // The values sit on both sides of each limit: 75 and above is success, 50 to 74 info, 25 to 49
    // warning, and anything below 25 danger. Moving a limit by one in either direction breaks a
    // case.
    const std::pair<unsigned, std::string> cases[] = {
        {100, "bg-success"}, {75, "bg-success"}, {74, "bg-info"},   {50, "bg-info"},
        {49, "bg-warning"},  {25, "bg-warning"}, {24, "bg-danger"}, {0, "bg-danger"},
    };
    for (const auto& [progress, colour] : cases) {
        // The project has to be active, because the bar under test is drawn in the table of active
        // projects.
        const std::vector<ProjectView> projects = {
            {.name = "P",
             .status = ProjectStatus::Active,
             .progress = static_cast<std::uint8_t>(progress)}};
        // The body is rendered directly from the lists, without the router or a store. Milestones
        // and tasks stay empty so that the single project provides the only bar of interest.
        const std::string body = render_projects_dashboard_body(PageLinks("", "larkmoor"), "",
                                                                "larkmoor", projects, {}, {});
        EXPECT_TRUE(contains(body, "<div class=\"progress-bar " + colour +
                                       "\" style=\"width: " + std::to_string(progress) + "%\">" +
                                       std::to_string(progress) + "%</div>"))
            << progress;
    }
}

TEST_F(ProjectBoards, EveryProjectPageIsWellFormedHtml) {
    // The check depends on an external program, so without it the test is reported as skipped and
    // not as failed.
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    // The save is called directly because the fixture's helper for projects returns no sid, and
    // the sid is needed for the links and paths below.
    auto project = save_project(
        app_.store(),
        ProjectView{
            .name = "P <1>", .tags = {"t"}, .status = ProjectStatus::Active, .progress = 30},
        kContext);
    ASSERT_TRUE(project);
    // Milestone and task both point at the project, so its detail page is checked with linked
    // records present. The names with "<" and "&" would show up as malformed HTML if a page failed
    // to escape them.
    auto milestone = save_milestone(
        app_.store(), MilestoneView{.name = "M", .project_sid = *project, .deliverables = {"d"}},
        kContext);
    ASSERT_TRUE(milestone);
    const std::string task = store(TaskView{.name = "T & U",
                                            .project_sid = *project,
                                            .priority = TaskPriority::High,
                                            .status = TaskStatus::Todo});
    const std::vector<std::string> targets = {
        "/c/larkmoor/projects",        "/c/larkmoor/projects/" + *project,
        "/c/larkmoor/projects/new",    "/c/larkmoor/projects/" + *project + "/edit",
        "/c/larkmoor/milestones",      "/c/larkmoor/milestones/" + *milestone,
        "/c/larkmoor/milestones/new",  "/c/larkmoor/tasks",
        "/c/larkmoor/tasks/" + task,   "/c/larkmoor/tasks/" + task + "/edit",
        "/c/larkmoor/projects/kanban", "/c/larkmoor/projects/dashboard",
    };
    for (const std::string& target : targets) {
        const auto r = app_.get(target);
        // An error page could be well-formed too, so the status is checked before the markup.
        ASSERT_EQ(r.status, 200) << target;
        std::vector<std::string> problems;
        // The board keeps its style block with its markup, as a page-local one.
        for (const std::string& problem : test::tidy_problems(r.body))
            if (!contains(problem, "moved <style> tag to <head>")) problems.push_back(problem);
        // Comparing with an empty list, and not just checking for emptiness, makes a failure print
        // the problems that were found.
        EXPECT_EQ(problems, std::vector<std::string>{}) << target;
    }
}

}  // namespace
}  // namespace zorv::projects_board_test
