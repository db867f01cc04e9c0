/*
 * Checks the HTML pieces for task cards and milestone rows, rendered from records that set little
 * more than the fields under test. Tables of cases tie each priority to a border class and each
 * status to a badge. The other tests follow base path, context and sid into the link, and the due
 * date into its place.
 */
#include "ui/kanban_fragments.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(KanbanCard, BorderFollowsPriority) {
    struct Case {
        TaskPriority priority;
        std::string_view border;
    };
    // Six priorities share four border classes: Lowest and Low look alike, as do High and Highest.
    for (Case c :
         {Case{TaskPriority::Lowest, "border-secondary"},
          Case{TaskPriority::Low, "border-secondary"}, Case{TaskPriority::Medium, "border-info"},
          Case{TaskPriority::High, "border-warning"}, Case{TaskPriority::Highest, "border-warning"},
          Case{TaskPriority::Critical, "border-danger"}}) {
        std::string card =
            render_kanban_card("larkmoor", "", TaskView{.sid = "t1", .priority = c.priority});
        // With start position 0, rfind can match only at the very beginning, so this is a prefix
        // test: the card has to open with this element and its classes in this order.
        EXPECT_EQ(
            card.rfind("<div class=\"card kanban-card mb-2 " + std::string(c.border) + "\">", 0),
            0u)
            << enum_word(c.priority);
    }
}

TEST(KanbanCard, LinkNameAndDueDate) {
    std::string card = render_kanban_card(
        "larkmoor", "/zorv", TaskView{.sid = "t1", .name = "Fix <bug>", .due_date = "2024-06-01"});
    // The address is the base path, /c/, the context, /tasks/ and the sid, in that order. The name
    // is escaped, so its angle brackets show as text.
    EXPECT_NE(card.find("<a href=\"/zorv/c/larkmoor/tasks/t1\" class=\"text-decoration-none\">"
                        "<strong>Fix &lt;bug&gt;</strong></a>"),
              std::string::npos);
    EXPECT_NE(card.find("<div class=\"small text-muted mt-1\">2024-06-01</div>"),
              std::string::npos);

    // With an empty base path the address starts at /c/, and a task without a due date shows a
    // dash in the date's place.
    std::string undated = render_kanban_card("larkmoor", "", TaskView{.sid = "t2", .name = "x"});
    EXPECT_NE(undated.find("href=\"/c/larkmoor/tasks/t2\""), std::string::npos);
    EXPECT_NE(undated.find("<div class=\"small text-muted mt-1\">-</div>"), std::string::npos);
}

TEST(MilestoneRow, BadgeByStatus) {
    struct Case {
        MilestoneStatus status;
        std::string_view badge;
    };
    for (Case c :
         {Case{MilestoneStatus::NotStarted,
               R"(<span class="badge bg-secondary">Not Started</span>)"},
          Case{MilestoneStatus::Pending, R"(<span class="badge bg-warning">Pending</span>)"},
          Case{MilestoneStatus::InProgress, R"(<span class="badge bg-primary">In Progress</span>)"},
          Case{MilestoneStatus::Completed, R"(<span class="badge bg-success">Completed</span>)"},
          Case{MilestoneStatus::Missed, R"(<span class="badge bg-danger">Missed</span>)"}}) {
        std::string row =
            render_milestone_row("larkmoor", "", MilestoneView{.sid = "m1", .status = c.status});
        // Including the cell's own tags in the search shows that the badge is all that the cell
        // holds.
        EXPECT_NE(row.find("<td>" + std::string(c.badge) + "</td>"), std::string::npos) << c.badge;
    }
}

TEST(MilestoneRow, ThreeCellsWithLinkAndDueDateOrDash) {
    std::string row = render_milestone_row(
        "pembry", "/b",
        MilestoneView{.sid = "m1", .name = "Beta & launch", .due_date = "2024-07-01"});
    EXPECT_NE(row.find("<td><a href=\"/b/c/pembry/milestones/m1\">Beta &amp; launch</a></td>"),
              std::string::npos);
    EXPECT_NE(row.find("<td>2024-07-01</td>"), std::string::npos);
    // This record has neither a name nor a due date; the address must still be complete and the
    // date cell must hold a dash.
    std::string undated = render_milestone_row("pembry", "", MilestoneView{.sid = "m2"});
    EXPECT_NE(undated.find("href=\"/c/pembry/milestones/m2\""), std::string::npos);
    EXPECT_NE(undated.find("<td>-</td>"), std::string::npos);
}

}  // namespace
}  // namespace zorv
