#pragma once
// Pieces shared by the project, milestone and task pages, the kanban board
// and the projects dashboard: the badge tables, the heading bars, the
// sub-grids and the cells of the detail cards.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/enums.hpp"
#include "store/page_records.hpp"
#include "ui/cells.hpp"
#include "ui/dashboard_cards.hpp"
#include "ui/markup.hpp"
#include "ui/page_links.hpp"

namespace zorv::pages {

inline constexpr BadgeRow<ProjectStatus> kProjectStatusBadges[] = {
    {ProjectStatus::Planning, "Planning", "bg-info"},
    {ProjectStatus::Active, "Active", "bg-success"},
    {ProjectStatus::InProgress, "In Progress", "bg-primary"},
    {ProjectStatus::NotStarted, "Not Started", "bg-secondary"},
    {ProjectStatus::OnHold, "On Hold", "bg-warning"},
    {ProjectStatus::Completed, "Completed", "bg-success"},
    {ProjectStatus::Cancelled, "Cancelled", "bg-danger"},
};

inline constexpr BadgeRow<Priority> kPriorityBadges[] = {
    {Priority::Low, "Low", "bg-secondary"},
    {Priority::Medium, "Medium", "bg-info"},
    {Priority::High, "High", "bg-warning"},
    {Priority::Critical, "Critical", "bg-danger"},
};

// The milestone pages' own colours (the dashboard's milestone rows have theirs).
inline constexpr BadgeRow<MilestoneStatus> kMilestoneStatusBadges[] = {
    {MilestoneStatus::NotStarted, "Not Started", "bg-secondary"},
    {MilestoneStatus::Pending, "Pending", "bg-info"},
    {MilestoneStatus::InProgress, "In Progress", "bg-primary"},
    {MilestoneStatus::Completed, "Completed", "bg-success"},
    {MilestoneStatus::Missed, "Missed", "bg-danger"},
};

inline constexpr BadgeRow<TaskStatus> kTaskStatusBadges[] = {
    {TaskStatus::Backlog, "Backlog", "bg-secondary"},
    {TaskStatus::Todo, "Todo", "bg-info"},
    {TaskStatus::InProgress, "In Progress", "bg-primary"},
    {TaskStatus::Blocked, "Blocked", "bg-danger"},
    {TaskStatus::Review, "Review", "bg-warning"},
    {TaskStatus::Testing, "Testing", "bg-info"},
    {TaskStatus::Done, "Done", "bg-success"},
    {TaskStatus::Closed, "Closed", "bg-secondary"},
    {TaskStatus::Cancelled, "Cancelled", "bg-danger"},
};

inline constexpr BadgeRow<TaskPriority> kTaskPriorityBadges[] = {
    {TaskPriority::Lowest, "Lowest", "bg-secondary"},
    {TaskPriority::Low, "Low", "bg-secondary"},
    {TaskPriority::Medium, "Medium", "bg-info"},
    {TaskPriority::High, "High", "bg-warning"},
    {TaskPriority::Highest, "Highest", "bg-danger"},
    {TaskPriority::Critical, "Critical", "bg-danger"},
};

// The heading row of a page: an h1 with its icon and title, the buttons at its end
// (apart by a blank, unlike a dashboard's heading).
Html heading_bar(std::string_view icon, std::string_view title,
                 std::span<const dashboard::Button> buttons);

// A sub-grid below a detail card: an h5 with the icon and "{title} ({count})",
// then a small table; the heading shows its count also when it is 0.
Html subgrid(std::string_view icon, std::string_view title,
             std::span<const std::string_view> headers, const Html& rows, std::size_t count);

// The tasks sub-grid of the project and milestone pages: name linked, status
// and priority words, due date.
Html task_subgrid(const std::vector<TaskView>& tasks, const PageLinks& links);

// The tag badges side by side, "-" without tags.
Html tag_badges(const std::vector<std::string>& tags);

// The date text, or "-".
std::string date_or_dash(const std::optional<std::string>& date);

// A link to the record's page named by its name, "-" when there is none.
template <PageRecord V>
Html record_link_or_dash(const PageLinks& links, const std::optional<V>& record) {
    if (!record) return Html("-");
    return link(links.record<V>(record->sid), Html(record->name));
}

// The record of `sid` when it names one that can be read; nothing is read
// without a sid. A record the store does not hold (or that does not read) is
// none; a read the store failed throws StoreFailure (the page answers 503).
template <PageRecord V>
std::optional<V> read_if_named(Store& store, const std::optional<std::string>& sid,
                               std::string_view context) {
    return read_linked<V>(store, sid, context).record;
}

// "{n}%"
std::string percent(unsigned value);

// The plain progress bar of a detail card.
Html progress_bar(unsigned value);

}  // namespace zorv::pages
