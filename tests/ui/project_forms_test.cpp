/*
 * Renders the project, milestone and task forms straight from parameter records, with no server
 * involved, and checks what is particular to each. The shared fixtures supply the records offered
 * in the selects, and the test helpers pick a control out of the page by its id and read its
 * attributes, options or text. The expected values show how stored fields turn into form values:
 * numbers in their shortest form, enums as their posted words and lists as lines.
 */
#include "ui/project_forms.hpp"

#include <gtest/gtest.h>

#include "ui/form_fixtures.hpp"
#include "ui/form_test_support.hpp"

namespace zorv {
namespace {

using test::attribute_value;
using test::selected_options;
using test::start_tag;
using Values = std::vector<std::string>;

// Renders the project form with fixed surroundings, so that a test states only the project fields
// it is about.
std::string project_form(std::optional<ProjectView> project) {
    return render_project_form(
        {.record = std::move(project),
         .context = "larkmoor",
         .user_name = "Demo",
         .selects = {.companies = test::companies(), .persons = test::persons()},
         .base_path = ""});
}

TEST(ProjectForm, StatusOptionsInPageOrderNotStartedSecond) {
    std::string page = project_form(ProjectView{.sid = "j1", .status = ProjectStatus::NotStarted});
    // The whole option lines are compared, including the blank that stays before ">" when an
    // option is not selected. This fixes order, posted words, labels and selection together.
    EXPECT_EQ(test::option_lines(page, "status"),
              (Values{"<option value=\"planning\" >Planning</option>",
                      "<option value=\"not_started\" selected>Not Started</option>",
                      "<option value=\"active\" >Active</option>",
                      "<option value=\"in_progress\" >In Progress</option>",
                      "<option value=\"on_hold\" >On Hold</option>",
                      "<option value=\"completed\" >Completed</option>",
                      "<option value=\"cancelled\" >Cancelled</option>"}));
}

TEST(ProjectForm, CurrencyBudgetAndSelects) {
    std::string page = project_form(ProjectView{.sid = "j1",
                                                .priority = Priority::Critical,
                                                .target_date = "2025-01-31",
                                                .owner_sid = "p002",
                                                .company_sid = "c001",
                                                .budget = 1500.0});
    // No currency is set on the project above, so the view's default shows. The last check of this
    // test sets an empty currency, which stays empty and is not replaced by EUR.
    EXPECT_EQ(attribute_value(start_tag(page, "currency"), "value"), "EUR");
    // The budget is a double but shows without decimals: 1500.0 becomes "1500".
    EXPECT_EQ(attribute_value(start_tag(page, "budget"), "value"), "1500");
    EXPECT_EQ(attribute_value(start_tag(page, "target_date"), "value"), "2025-01-31");
    EXPECT_EQ(selected_options(page, "priority"), Values{"critical"});
    EXPECT_EQ(selected_options(page, "owner_sid"), Values{"p002"});
    EXPECT_EQ(selected_options(page, "company_sid"), Values{"c001"});
    // The first option is a placeholder with an empty value, so leaving the owner unchosen posts
    // an empty owner_sid.
    EXPECT_EQ(test::option_lines(page, "owner_sid").front(),
              "<option value=\"\">Select owner...</option>");
    EXPECT_EQ(
        attribute_value(
            start_tag(project_form(ProjectView{.sid = "j1", .currency = ""}), "currency"), "value"),
        "");
}

TEST(MilestoneForm, DeliverablesOneALineAndSelects) {
    std::string page = render_milestone_form(
        {.record = MilestoneView{.sid = "m1",
                                 .project_sid = "j002",
                                 .status = MilestoneStatus::Missed,
                                 .due_date = "2024-12-01",
                                 .deliverables = {"Spec", "Code", "Docs & <notes>"}},
         .context = "larkmoor",
         .user_name = "Demo",
         .selects = {.projects = test::projects(), .persons = test::persons()},
         .base_path = ""});
    // Each deliverable is escaped and the three are joined by line breaks, with none after the
    // last.
    EXPECT_EQ(test::textarea_text(page, "deliverables"), "Spec\nCode\nDocs &amp; &lt;notes&gt;");
    EXPECT_EQ(attribute_value(start_tag(page, "deliverables"), "rows"), "4");
    EXPECT_EQ(selected_options(page, "project_sid"), Values{"j002"});
    EXPECT_TRUE(test::has_attribute(start_tag(page, "project_sid"), "required"));
    // With no owner stored, no option carries the selected attribute, not even the placeholder;
    // the browser then shows the first option by itself.
    EXPECT_EQ(selected_options(page, "owner_sid"), Values{});
    EXPECT_EQ(selected_options(page, "status"), Values{"missed"});
    EXPECT_EQ(attribute_value(start_tag(page, "due_date"), "value"), "2024-12-01");
}

TEST(TaskForm, EstimatedHoursAndEveryMilestoneOffered) {
    // Kept as a variable because the same parameters are rendered twice, the second time with the
    // hours removed.
    TaskFormParams params{.context = "larkmoor",
                          .user_name = "Demo",
                          .selects = {.projects = test::projects(),
                                      .milestones = test::milestones(),
                                      .persons = test::persons()},
                          .base_path = ""};
    params.record = TaskView{.sid = "t1",
                             .project_sid = "j001",
                             .priority = TaskPriority::Highest,
                             .status = TaskStatus::Todo,
                             .assignee_sid = "p001",
                             .milestone_sid = "m002",
                             .estimated_hours = 2.5};
    std::string page = render_task_form(params);
    // 2.5 also fits the control's step of 0.5; a browser would refuse to submit a value between
    // steps.
    EXPECT_EQ(attribute_value(start_tag(page, "estimated_hours"), "value"), "2.5");
    EXPECT_EQ(attribute_value(start_tag(page, "estimated_hours"), "step"), "0.5");
    // Milestones of every project, the chosen one of another project included.
    EXPECT_EQ(test::option_lines(page, "milestone_sid").size(), 3u);
    EXPECT_EQ(selected_options(page, "milestone_sid"), Values{"m002"});
    EXPECT_EQ(selected_options(page, "project_sid"), Values{"j001"});
    EXPECT_EQ(selected_options(page, "assignee_sid"), Values{"p001"});
    EXPECT_EQ(selected_options(page, "status"), Values{"todo"});
    EXPECT_NE(page.find("<option value=\"todo\" selected>To Do</option>"), std::string::npos);
    EXPECT_EQ(selected_options(page, "priority"), Values{"highest"});

    // A missing estimate gives an empty input and not "0", which keeps "not estimated" apart from
    // "no hours".
    params.record->estimated_hours.reset();
    EXPECT_EQ(attribute_value(start_tag(render_task_form(params), "estimated_hours"), "value"), "");
}

}  // namespace
}  // namespace zorv
