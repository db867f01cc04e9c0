// The task pages as the router serves them, against the real vadu-local
// record store; the task list's filter script runs in Node.js over the rows
// the page drew.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "page_checks.hpp"
#include "pages_test_app.hpp"
#include "record_page_test.hpp"
#include "store/list_loaders.hpp"
#include "store/record_reads.hpp"
#include "store/record_saves.hpp"
#include "ui/assets.hpp"
#include "ui/external_checks.hpp"

namespace zorv::task_pages_test {
namespace {

using namespace testing;
using Methods = std::vector<std::string>;
using nlohmann::json;

// Must name the same context as the path in kTasks: the linked records are saved straight into the
// store under it, and a page of another context would not find them.
constexpr std::string_view kContext = "larkmoor";
const std::string kTasks = "/c/larkmoor/tasks";

// Tasks are seeded and read back through the base fixture (store, stored, stored_all); this adds
// the one linked record that several tests need. Milestones and persons are saved in the test that
// uses them.
class TaskPages : public RecordPageTest<TaskView> {
  protected:
    // A failed save marks the test as failed but does not stop it: the caller gets an empty sid,
    // and the error is never dereferenced.
    std::string store_project(const std::string& name) {
        auto sid = save_project(app_.store(), ProjectView{.name = name}, kContext);
        EXPECT_TRUE(sid);
        return sid ? *sid : std::string();
    }
};

// --- The list and its filters ---------------------------------------------------

struct PageRow {
    json attributes;
    std::string text;  // the row's text content
};

// Undoes one level of HTML escaping, working on its own copy of the text. Only the five entities
// listed are known; another one stays as it is.
std::string unescape(std::string text) {
    const std::pair<std::string, std::string> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    // The order matters: "&amp;" comes last, so the escaped text "&amp;lt;" ends as "&lt;". Were
    // it first, the "&lt;" it leaves would be decoded a second time, to "<".
    for (const auto& [entity, plain] : entities) {
        // The search goes on one past the character just put in, so a replacement is never read
        // again as the start of an entity: "&amp;amp;" becomes "&amp;" and stays so.
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, entity.size(), plain);
    }
    return text;
}

// The body rows of the tasks table, as a browser would see them.
std::vector<PageRow> table_rows(const std::string& page) {
    // Cut down to the body first, because the row pattern takes any tr and would count a row of
    // the table's head too. The string is named since the regex iterators point into it for the
    // whole loop.
    const std::string body =
        between(between(page, "id=\"tasksTable\"", "</table>"), "<tbody>", "</tbody>");
    std::vector<PageRow> rows;
    // The lazy match ends a row at its first closing tag. In this regex grammar "." does not match
    // a line break, so a row drawn over several lines would be missed; the callers' check of the
    // row count is what would show it.
    const std::regex row_re("<tr([^>]*)>(.*?)</tr>");
    // Takes names of lowercase letters only after "data-", so a second hyphen or a digit in a name
    // would not match. A value ends at the next double quote, which relies on the page writing
    // quotes inside values as entities.
    const std::regex attr_re("(data-[a-z]+)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), row_re);
         it != std::sregex_iterator(); ++it) {
        // An explicit empty object, not a default json: a row without data attributes must reach
        // the script as {}, since "name in null" throws in JavaScript.
        PageRow row{json::object(), ""};
        // Copied to a named string because the inner iterators need one string that outlives their
        // loop.
        const std::string attrs = (*it)[1];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attr_re);
             a != std::sregex_iterator(); ++a)
            row.attributes[(*a)[1].str()] = unescape((*a)[2]);
        // Tags are removed before entities are decoded; the other way round, an escaped "<it>" in
        // a name would turn into a tag and vanish. Nothing is put between the cells, just as
        // textContent joins them, so a row reads like "...WireIn ProgressHighApollo &
        // Co2024-02-01".
        row.text = unescape(std::regex_replace((*it)[2].str(), std::regex("<[^>]*>"), ""));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Loads the page's filter script over the given rows, applies each step
// (control values, then the control's event) and prints, per step, the
// indexes of the shown rows and the count line.
std::string filter_program(const std::string& script, const std::vector<PageRow>& rows,
                           const json& steps) {
    // Starts as an array so that no rows dump as [], on which the program can still call map; a
    // default json would dump as null.
    json rows_json = json::array();
    for (const PageRow& row : rows)
        rows_json.push_back({{"attrs", row.attributes}, {"text", row.text}});
    return "const rows = " + rows_json.dump() +
           ".map(r => ({\n"
           "  getAttribute: name => (name in r.attrs ? r.attrs[name] : null),\n"
           "  textContent: r.text, style: { display: '' } }));\n"
           "const control = () => ({ value: '', listeners: {},\n"
           "  addEventListener(type, fn) { this.listeners[type] = fn; } });\n"
           "const elements = { taskFilters: {}, taskCount: { textContent: 'server' },\n"
           "  filterStatus: control(),\n"
           "  filterPriority: control(), filterProject: control(), filterSearch: control() };\n"
           "const document = {\n"
           "  querySelectorAll: sel => (sel === '#tasksTable tbody tr' ? rows : []),\n"
           "  getElementById: id => elements[id] || null };\n" +
           script +
           "\nconst out = [];\n"
           "for (const step of " +
           steps.dump() +
           ") {\n"
           "  for (const [id, value] of Object.entries(step.set)) elements[id].value = value;\n"
           "  const fire = elements[step.fire].listeners[step.fire === 'filterSearch' ? 'input' "
           ": 'change'];\n"
           "  if (fire) fire();\n"
           "  out.push([rows.flatMap((r, i) => (r.style.display === 'none' ? [] : [i])),\n"
           "            elements.taskCount.textContent]);\n"
           "}\n"
           "console.log(JSON.stringify(out));\n";
}

// The markup is checked first, then the page's own rows and script are run together in Node.js, so
// a mismatch between the attributes the server draws and those the script reads fails here.
TEST_F(TaskPages, ListCarriesWhatTheFiltersNeed) {
    const std::string apollo = store_project("Apollo & Co");
    const std::string gemini = store_project("Gemini");
    // Wire and Test rig share a project, so the project filter and the search for its name must
    // each find two rows. The "&" in the name shows whether the cell and the filter's option are
    // escaped.
    store({.name = "Wire",
           .project_sid = apollo,
           .priority = TaskPriority::High,
           .status = TaskStatus::InProgress,
           .due_date = "2024-02-01"});
    store({.name = "Paint",
           .project_sid = gemini,
           .priority = TaskPriority::Low,
           .status = TaskStatus::Todo});
    // Blocked and Critical: the status is one the filter does not offer, so this row shows only
    // while the status filter is on all.
    store({.name = "Test rig",
           .project_sid = apollo,
           .priority = TaskPriority::Critical,
           .status = TaskStatus::Blocked});
    store({.name = "Loose", .priority = TaskPriority::Medium, .status = TaskStatus::Done});
    // No project has this sid, so the project cell must fall back to "-". Its Highest priority
    // next to the filter's "high" is what the last filter step relies on.
    store({.name = "Orphan",
           .project_sid = "zzzz",
           .priority = TaskPriority::Highest,
           .status = TaskStatus::Review});

    // The request path stays without "/pre"; the second argument is the prefix that the links in
    // the page must begin with.
    const auto r = app_.get(kTasks, "/pre");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    EXPECT_TRUE(contains(r.body,
                         "<h1><i class=\"bi bi-check2-square\"></i> Tasks</h1>\n<div><a "
                         "href=\"/pre/c/larkmoor/tasks/new\" class=\"btn btn-success "
                         "me-2\"><i class=\"bi bi-plus-lg\"></i> New Task</a> <a "
                         "href=\"/pre/c/larkmoor/projects/kanban\" class=\"btn "
                         "btn-outline-primary\"><i class=\"bi bi-kanban\"></i> Kanban "
                         "View</a></div>"));
    EXPECT_TRUE(contains(r.body, "<form id=\"taskFilters\""));
    // The whole select is compared, so an option added, dropped or reordered fails. The filters
    // offer fewer values than a task can have: Blocked and Testing are absent here, Lowest and
    // Highest in the priorities below.
    EXPECT_TRUE(
        contains(r.body,
                 "<select id=\"filterStatus\" class=\"form-select\"><option value=\"\">All "
                 "Statuses</option><option value=\"backlog\">Backlog</option><option "
                 "value=\"todo\">Todo</option><option value=\"in_progress\">In Progress</option>"
                 "<option value=\"review\">Review</option><option value=\"done\">Done</option>"
                 "<option value=\"cancelled\">Cancelled</option></select>"));
    EXPECT_TRUE(
        contains(r.body,
                 "<select id=\"filterPriority\" class=\"form-select\"><option value=\"\">All "
                 "Priorities</option><option value=\"low\">Low</option><option "
                 "value=\"medium\">Medium</option><option value=\"high\">High</option><option "
                 "value=\"critical\">Critical</option></select>"));
    EXPECT_TRUE(contains(r.body, "<option value=\"\">All Projects</option>"));
    EXPECT_TRUE(contains(r.body, "<option value=\"" + apollo + "\">Apollo &amp; Co</option>"));
    EXPECT_TRUE(contains(r.body, "placeholder=\"Search tasks...\""));
    EXPECT_TRUE(contains(r.body,
                         "<table id=\"tasksTable\" class=\"table table-striped "
                         "table-hover\">"));
    EXPECT_TRUE(contains(r.body,
                         "<div id=\"taskCount\" class=\"text-muted small\">Showing 5 "
                         "tasks</div>"));
    // The attributes hold the same spellings as the option values ("in_progress", the project's
    // sid), not the labels of the badges.
    EXPECT_TRUE(contains(r.body,
                         "<tr data-status=\"in_progress\" data-priority=\"high\" "
                         "data-project=\"" +
                             apollo + "\"><td><a href=\"/pre/c/larkmoor/tasks/"));
    EXPECT_TRUE(contains(r.body,
                         "</a></td><td>Wire</td><td><span class=\"badge bg-primary\">In "
                         "Progress</span></td><td><span class=\"badge "
                         "bg-warning\">High</span></td><td>Apollo &amp; "
                         "Co</td><td>2024-02-01</td></tr>"));
    // A task without a project still carries the attribute, empty, rather than leaving it out.
    EXPECT_TRUE(contains(r.body,
                         "<tr data-status=\"done\" data-priority=\"medium\" "
                         "data-project=\"\">"));
    EXPECT_TRUE(contains(r.body,
                         "<td>Orphan</td><td><span class=\"badge bg-warning\">Review"
                         "</span></td><td><span class=\"badge bg-danger\">Highest</span>"
                         "</td><td>-</td><td>-</td>"));

    // Placed after the markup checks so that they still count on a machine without Node.js; the
    // skip leaves the test at once.
    if (!test::have_node()) GTEST_SKIP() << "node is not installed";
    const std::vector<PageRow> rows = table_rows(r.body);
    // Stops the test here because each count below is out of five, and because a row the patterns
    // missed would otherwise look like a fault of the filters.
    ASSERT_EQ(rows.size(), 5u);
    // The shell carries the filters' script; it acts on the list it finds.
    const std::string script(ui_assets::kTaskFiltersJs);
    // Ties the run to the page: the text given to Node.js is the one the page really carries.
    ASSERT_TRUE(contains(r.body, script));
    // Controls keep their values from step to step, as in a browser, so a step lists only what it
    // changes and a filter has to be emptied again before the next is tried alone.
    const json steps = json::parse(R"([
        {"set": {"filterStatus": "in_progress"}, "fire": "filterStatus"},
        {"set": {"filterStatus": "", "filterPriority": "low"}, "fire": "filterPriority"},
        {"set": {"filterPriority": ""}, "fire": "filterPriority"},
        {"set": {"filterSearch": "in progress"}, "fire": "filterSearch"},
        {"set": {"filterSearch": "APOLLO"}, "fire": "filterSearch"},
        {"set": {"filterSearch": ""}, "fire": "filterSearch"},
        {"set": {"filterStatus": "review", "filterPriority": "high"}, "fire": "filterStatus"}
    ])");
    json with_project = steps;
    // Apollo's sid is known only at run time, so its two steps are put in here. They become steps
    // 3 and 4; the search for "in progress" moves from 3 to 5 and the last step from 6 to 8.
    with_project.insert(with_project.begin() + 3,
                        json{{"set", {{"filterProject", apollo}}}, {"fire", "filterProject"}});
    with_project.insert(with_project.begin() + 4,
                        json{{"set", {{"filterProject", ""}}}, {"fire", "filterProject"}});
    const test::ProgramResult run = test::run_node(filter_program(script, rows, with_project));
    // Checked before parsing: after a script error the output is not the expected JSON, and
    // showing it says more than a parse exception.
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const json out = json::parse(run.output);

    // The texts of the rows a step shows, and of the rows naming the wanted tasks.
    auto shown = [&](const json& step) {
        std::vector<std::string> texts;
        for (int i : step[0]) texts.push_back(rows[i].text);
        return texts;
    };
    // Walks the rows in page order, the order in which the shown indexes come too, so the
    // comparisons hold whatever order the store lists the tasks in. Matching looks at the whole
    // row text, so a wanted word must occur in no other row.
    auto names_of = [&](std::initializer_list<std::string_view> wanted) {
        std::vector<std::string> names;
        for (const PageRow& row : rows)
            for (std::string_view w : wanted)
                if (contains(row.text, w)) names.push_back(row.text);
        return names;
    };
    // Seven steps from the literal and two inserted; the indexes up to 8 below depend on it.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(shown(out[0]), names_of({"Wire"}));
    EXPECT_EQ(out[0][1], "Showing 1 of 5 tasks");
    EXPECT_EQ(shown(out[1]), names_of({"Paint"}));
    EXPECT_EQ(shown(out[2]).size(), 5u);
    EXPECT_EQ(out[2][1], "Showing 5 of 5 tasks");              // not the server's wording
    EXPECT_EQ(shown(out[3]), names_of({"Wire", "Test rig"}));  // the project's tasks only
    EXPECT_EQ(shown(out[4]).size(), 5u);
    EXPECT_EQ(shown(out[5]), names_of({"Wire"}));              // the badge text, not the word
    // Typed in capitals, so the search must ignore case. Test rig has the word only in its project
    // cell.
    EXPECT_EQ(shown(out[6]), names_of({"Wire", "Test rig"}));  // the project's name
    EXPECT_EQ(out[7][1], "Showing 5 of 5 tasks");
    // Both selects were set but only the status one fired, so its handler must read every control.
    // Orphan alone is in review and Wire alone is high: joining the filters with "or", or matching
    // part of a value, would show a row.
    EXPECT_TRUE(shown(out[8]).empty());  // highest is not high
    EXPECT_EQ(out[8][1], "Showing 0 of 5 tasks");
}

TEST_F(TaskPages, AnEmptyListShowsNoRowsAndAFailedOneAnswers503) {
    const auto r = app_.get(kTasks);
    ASSERT_TRUE(is_html_page(r));
    EXPECT_TRUE(contains(r.body, "<tbody>\n</tbody>"));
    EXPECT_TRUE(contains(r.body, ">Showing 0 tasks</div>"));
    // The store holds a task before it breaks, so an answer with an empty table would be plainly
    // wrong and not just look like the first half of the test.
    store({.name = "T"});
    app_.break_store();
    expect_store_unavailable(app_.get(kTasks));
}

// --- Detail ------------------------------------------------------------------------

TEST_F(TaskPages, DetailShowsTheLinkedRecordsAndTheHours) {
    const std::string project = store_project("Apollo");
    const auto milestone = save_milestone(
        app_.store(), MilestoneView{.name = "Launch", .project_sid = project}, kContext);
    const auto person = save_person(app_.store(), PersonView{.name = "Ada"}, kContext);
    // Both sids are dereferenced from here on, so a failed save must end the test.
    ASSERT_TRUE(milestone && person);
    const std::string sid = store({.name = "Wire <it>",
                                   .description = "d",
                                   .tags = {"x", "y"},
                                   .project_sid = project,
                                   .priority = TaskPriority::Lowest,
                                   .status = TaskStatus::Testing,
                                   .assignee_sid = *person,
                                   .milestone_sid = *milestone,
                                   .due_date = "2024-02-01",
                                   .estimate = 7,
                                   .estimated_hours = 2.5,
                                   .actual_hours = 2.0});
    // Forgets the calls made by the seeding, leaving only those of the page.
    app_.calls().clear();
    const auto r = app_.get(kTasks + "/" + sid, "/pre");
    ASSERT_TRUE(is_html_page(r)) << r.status << r.body;
    // The task is read first because it names the others; then each linked record is read once by
    // its sid, with no list call.
    EXPECT_EQ(app_.calls().methods(),
              (Methods{"task.get", "project.get", "milestone.get", "person.get"}));
    EXPECT_TRUE(contains(r.body, "<title>Task: Wire &lt;it&gt; - RedaDod</title>"));
    EXPECT_TRUE(contains(r.body,
                         "<a href=\"/pre/c/larkmoor\">Dashboard</a></li>\n<li "
                         "class=\"breadcrumb-item\"><a href=\"/pre/c/larkmoor/tasks\">"
                         "Tasks</a>"));
    EXPECT_TRUE(contains(r.body,
                         "<h4><i class=\"bi bi-check2-square\"></i> Wire &lt;it&gt;</h4>"
                         "\n<div><span class=\"badge bg-info\">Testing</span> <span "
                         "class=\"badge bg-secondary\">Lowest</span></div>"));
    EXPECT_TRUE(contains(r.body,
                         "<p>d</p><p><strong>Tags:</strong> <span class=\"badge "
                         "bg-secondary me-1\">x</span><span class=\"badge bg-secondary "
                         "me-1\">y</span></p>"));
    // Hours are drawn without needless decimals: 2.5 stays "2.5" while 2.0 becomes "2".
    EXPECT_TRUE(contains(
        r.body, "<p><strong>Project:</strong> <a href=\"/pre/c/larkmoor/projects/" + project +
                    "\">Apollo</a></p><p><strong>Milestone:</strong> <a "
                    "href=\"/pre/c/larkmoor/milestones/" +
                    *milestone +
                    "\">Launch</a></p><p><strong>Assignee:</strong> <a "
                    "href=\"/pre/c/larkmoor/persons/" +
                    *person +
                    "\">Ada</a></p><p><strong>Due Date:</strong> 2024-02-01</p><p><strong>"
                    "Estimated Hours:</strong> 2.5</p><p><strong>Actual Hours:</strong> 2</p>"));

    // A project sid that no record has must look the same as a link never set: "-", without an
    // error. Hours that are absent show "-" too, not 0.
    const std::string bare = store({.name = "Bare", .project_sid = "zzzz"});
    const auto b = app_.get(kTasks + "/" + bare);
    ASSERT_TRUE(is_html_page(b));
    for (std::string_view label : {"Tags:", "Project:", "Milestone:", "Assignee:", "Due Date:",
                                   "Estimated Hours:", "Actual Hours:"})
        EXPECT_TRUE(contains(b.body, "<strong>" + std::string(label) + "</strong> -</p>")) << label;

    expect_not_found(app_.get(kTasks + "/zzzz"), "Task not found");
    app_.calls().clear();
    expect_not_found(app_.get(kTasks + "/zzzz/edit"), "Task not found");
    // The edit form loads the lists it offers before it reads the task, so even an unknown sid
    // costs these calls. There is one get per list because exactly one project, one milestone and
    // one person were stored above; seeding another adds a get.
    EXPECT_EQ(app_.calls().methods(),
              (Methods{"project.list", "project.get", "milestone.list", "milestone.get",
                       "person.list", "person.get", "task.get"}));
}

// --- Create and update ---------------------------------------------------------------

TEST_F(TaskPages, CreateMapsTheFormWithItsFallbacks) {
    // The part of the body that varies, and what the stored task must hold for it.
    struct Case {
        std::string body;
        TaskStatus status;
        TaskPriority priority;
        std::optional<double> hours;
    };
    // Unknown choices fall back instead of refusing the form: "Done" is not "done" and gives
    // Backlog, "urgent" gives Medium. Hours that are not a plain finite number are dropped: "+2"
    // decodes to " 2" with a leading space, "1%2C5" to "1,5", and nan and Infinity are not kept
    // either, while "1e1" is read as 10.
    const Case cases[] = {
        {"status=review&priority=highest&estimated_hours=2.5", TaskStatus::Review,
         TaskPriority::Highest, 2.5},
        {"status=Done&priority=urgent&estimated_hours=", TaskStatus::Backlog, TaskPriority::Medium,
         std::nullopt},
        {"status=done&priority=low&estimated_hours=+2", TaskStatus::Done, TaskPriority::Low,
         std::nullopt},
        {"status=done&priority=low&estimated_hours=1e1", TaskStatus::Done, TaskPriority::Low, 10.0},
        {"status=done&priority=low&estimated_hours=nan", TaskStatus::Done, TaskPriority::Low,
         std::nullopt},
        {"status=done&priority=low&estimated_hours=Infinity", TaskStatus::Done, TaskPriority::Low,
         std::nullopt},
        {"status=done&priority=low&estimated_hours=1%2C5", TaskStatus::Done, TaskPriority::Low,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Tasks pile up over the cases and the answer redirects to the list without naming the new
        // sid, so the new task is found by comparing the store before and after.
        const auto before = stored_all();
        // "+Wire+" decodes to " Wire " and must be stored trimmed. The tags decode to "a,, b ":
        // split at commas, trimmed, the empty one dropped, leaving a and b.
        const auto r = app_.post(kTasks + "/new",
                                 "name=+Wire+&description=&project_sid=&milestone_sid=m1&"
                                 "assignee_sid=&due_date=2024-02-01&tags=a%2C%2C+b+&" +
                                     c.body,
                                 "/pre");
        ASSERT_EQ(r.status, 303) << r.body;
        EXPECT_EQ(header_of(r, "location"), "/pre/c/larkmoor/tasks");
        const auto added = new_records(before, stored_all());
        ASSERT_EQ(added.size(), 1u);
        const TaskView& t = added[0];
        EXPECT_EQ(t.name, "Wire");
        EXPECT_EQ(t.description, "");
        // No milestone m1 was stored: the form keeps the posted sid without looking for the
        // record.
        EXPECT_EQ(t.milestone_sid, "m1");
        // A select posted empty is stored as no link, not as an empty sid.
        EXPECT_EQ(t.assignee_sid, std::nullopt);
        EXPECT_EQ(t.due_date, "2024-02-01");
        EXPECT_EQ(t.tags, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.priority, c.priority);
        EXPECT_EQ(t.estimated_hours, c.hours);
        EXPECT_EQ(t.estimate, std::nullopt);
    }
}

TEST_F(TaskPages, RefusedAndFailedFormsShowTheirMessages) {
    const std::string sid = store({.name = "Stored", .description = "kept"});
    // The form comes back with what was posted.
    const RefusedForm cases[] = {
        {kTasks + "/new", "name=+&status=todo&priority=low&description=typed",
         "Task name is required", kTasks + "/new", "\ntyped</textarea>"},
        {kTasks + "/" + sid + "/edit", "name=&status=todo&priority=low&description=posted",
         "Task name is required", kTasks + "/" + sid + "/edit", "\nposted</textarea>"},
        {kTasks + "/zzzz/edit", "name=&status=todo&priority=low&description=typed",
         "Task name is required", kTasks + "/new", "\ntyped</textarea>"},
        {kTasks + "/new", "name=T&status=todo&priority=low&due_date=01%2F02%2F2024",
         "Due Date must be a date (YYYY-MM-DD)", kTasks + "/new", "value=\"T\""},
    };
    // The third case posts to the edit page of a task that does not exist; its form comes back as
    // one for a new task, so its expected target is the "new" path. A name of one space counts as
    // missing, and a date in another notation is refused rather than converted.
    expect_refused_forms(app_, cases);
    // Only the seeded task is there: no refused form wrote anything. This has to be read before
    // the store is broken below.
    EXPECT_EQ(stored_all().size(), 1u);

    app_.break_store();
    const auto created = app_.post(kTasks + "/new", "name=New+one&status=todo&priority=low");
    // Only the start is compared, as the rest is the store's own error text.
    EXPECT_TRUE(alert_text(created.body).starts_with("Failed to save task: "));
    EXPECT_TRUE(contains(created.body, "value=\"New one\""));
    const auto updated = app_.post(kTasks + "/" + sid + "/edit", "name=N&status=todo&priority=low");
    EXPECT_TRUE(alert_text(updated.body).starts_with("Failed to update task: "));
    // Even with the store down, the form drawn again still points at the task being edited, so
    // sending it once more does not create a second one.
    EXPECT_EQ(form_action(updated.body), kTasks + "/" + sid + "/edit");
}

// An update must merge the form into the stored task: fields the form has no input for survive,
// while one it does have but the body leaves out is cleared.
TEST_F(TaskPages, UpdateKeepsWhatTheFormDoesNotCarry) {
    const std::string sid = store({.name = "Stored",
                                   .project_sid = "p1",
                                   .story_sid = "s1",
                                   .estimate = -3,
                                   .estimated_hours = 4,
                                   .actual_hours = 1.5,
                                   .depends_on = {"t1", "t2"},
                                   .links = {"doc:1"}});
    const auto r = app_.post(kTasks + "/" + sid + "/edit",
                             "name=Renamed&status=done&priority=critical&project_sid=", "/pre");
    ASSERT_EQ(r.status, 303) << r.body;
    // An update leads back to the task itself, whereas a create leads to the list.
    EXPECT_EQ(header_of(r, "location"), "/pre/c/larkmoor/tasks/" + sid);
    const TaskView t = stored(sid);
    EXPECT_EQ(t.name, "Renamed");
    EXPECT_EQ(t.status, TaskStatus::Done);
    EXPECT_EQ(t.priority, TaskPriority::Critical);
    EXPECT_EQ(t.estimated_hours, std::nullopt);  // carried by the form, posted absent
    EXPECT_EQ(t.story_sid, "s1");
    // A negative estimate comes through unchanged; the update neither corrects nor drops it.
    EXPECT_EQ(t.estimate, -3);
    EXPECT_EQ(t.actual_hours, 1.5);
    EXPECT_EQ(t.depends_on, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(t.links, std::vector<std::string>{"doc:1"});
}

// An absent status or priority is not the same as an unknown one: "status=Done" falls back to
// Backlog, but a body without the field is refused. When both name and status are missing, name is
// the one reported. A field sent twice is refused too, rather than one value being picked.
TEST_F(TaskPages, BodiesThatDoNotDecodeAreRefused) {
    const RefusedBody cases[] = {
        {"name=x&priority=b", "missing field `status`"},
        {"priority=b", "missing field `name`"},
        {"name=x&status=a&priority=b&tags=1&tags=2&extra=1", "duplicate field `tags`"},
    };
    expect_refused_bodies(app_, kTasks + "/new", cases);
    // The refusal comes before anything is saved.
    EXPECT_TRUE(stored_all().empty());
}

}  // namespace
}  // namespace zorv::task_pages_test
