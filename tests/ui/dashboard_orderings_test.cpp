// The dashboards' shared orderings: byte-wise keys, stable ties, undated
// milestones first, and the grouping map's running sums.

#include "ui/dashboard_orderings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorv {
namespace {

// Puts the reference into the description, so that two transactions of the same date can still be
// told apart after sorting.
std::vector<TransactionView> transactions(
    const std::vector<std::pair<std::string, std::string>>& date_and_reference) {
    std::vector<TransactionView> out;
    for (const auto& [date, reference] : date_and_reference)
        out.push_back(TransactionView{.description = reference, .transaction_date = date});
    return out;
}

// Reduces a sorted list to its labels, which makes the order comparable in one expression.
std::vector<std::string> descriptions(const std::vector<TransactionView>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.description);
    return out;
}

// The same for milestones, whose label is the name.
std::vector<std::string> names(const std::vector<MilestoneView>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.name);
    return out;
}

// Dates compare as text, which for year-month-day is also the order in time, and the empty date is
// less than any other. The two entries of 2024-01-15 stay first, second in both directions, so
// descending is not ascending read backwards.
TEST(DashboardOrderings, TransactionsSortByDateBothWaysKeepingTies) {
    const auto given = transactions({{"2024-03-01", "march"},
                                     {"2023-12-31", "december"},
                                     {"2024-01-15", "first"},
                                     {"", "undated"},
                                     {"2024-01-15", "second"}});
    // The sorts work in place, so each direction gets its own copy of the given order.
    auto ascending = clone_transactions(given);
    sort_transactions_ascending(ascending);
    EXPECT_EQ(descriptions(ascending),
              (std::vector<std::string>{"undated", "december", "first", "second", "march"}));
    auto descending = clone_transactions(given);
    sort_transactions_descending(descending);
    EXPECT_EQ(descriptions(descending),
              (std::vector<std::string>{"march", "first", "second", "december", "undated"}));
    EXPECT_EQ(descriptions(given)[0], "march");  // the given list is untouched
}

// A missing date and an empty one are different keys: empty is given after none-1 yet comes out
// before it. Both precede the real dates, and none-1 and none-2 tie and keep their input order.
TEST(DashboardOrderings, MilestonesWithoutADueDateComeFirstInTheirOrder) {
    std::vector<MilestoneView> milestones = {
        {.name = "may", .due_date = "2024-05-01"},
        {.name = "none-1"},
        {.name = "feb", .due_date = "2024-02-01"},
        {.name = "empty", .due_date = ""},
        {.name = "none-2"},
    };
    sort_milestones_by_due(milestones);
    EXPECT_EQ(names(milestones),
              (std::vector<std::string>{"empty", "none-1", "none-2", "feb", "may"}));
    EXPECT_TRUE(milestone_due_less(MilestoneView{}, MilestoneView{.due_date = "2024-01-01"}));
    // Two missing dates are equal, not less; a sort needs that from its comparison.
    EXPECT_FALSE(milestone_due_less(MilestoneView{}, MilestoneView{}));
}

// Long lists (past any small-list step) sort the same way, ties included.
TEST(DashboardOrderings, LongListsAreStableToo) {
    std::vector<MilestoneView> milestones;
    for (int i = 0; i < 45; ++i) {
        std::optional<std::string> due;
        // Every fifth milestone has no date and the others share three months, so ties are
        // plentiful: 1 and 4 both get 2024-02. The name keeps the input position.
        if (i % 5 != 0) due = "2024-0" + std::to_string(1 + i % 3);
        milestones.push_back(MilestoneView{.name = std::to_string(i), .due_date = due});
    }
    auto sorted = milestones;
    sort_milestones_by_due(sorted);
    ASSERT_EQ(sorted.size(), milestones.size());
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        // No neighbour may be less than the one before it. Checking neighbours is enough, as the
        // order carries over from pair to pair.
        ASSERT_FALSE(milestone_due_less(sorted[i], sorted[i - 1])) << i;
        if (!milestone_due_less(sorted[i - 1], sorted[i]))  // equal keys: input order
            EXPECT_LT(std::stoi(sorted[i - 1].name), std::stoi(sorted[i].name)) << i;
    }
}

// The first use of a key must create its sum at zero for += to work: 10, 15, then 17.5. These
// values are exact in binary, so they can be compared for equality.
TEST(DashboardOrderings, GroupSumsStartAtZero) {
    GroupSums sums;
    map_entry_by_key(sums, "equity") += 10;
    map_entry_by_key(sums, "equity") += 5;
    map_entry_by_key(sums, "equity") += 2.5;
    map_entry_by_key(sums, "loan") += 1;
    EXPECT_EQ(sums.at("equity"), 17.5);
    EXPECT_EQ(sums.at("loan"), 1.0);
    EXPECT_EQ(sums.size(), 2u);
}

}  // namespace
}  // namespace zorv
