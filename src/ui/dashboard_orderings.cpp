/*
 * Orders transactions and milestones by their date texts and hands out group sums. Comparing texts
 * gives calendar order only for dates written year first with padded numbers: "2024-02-01" comes
 * before "2024-10-01".
 */
#include "ui/dashboard_orderings.hpp"

#include <algorithm>
#include <utility>

namespace zorv {

namespace {

// The view points into the milestone's own text, so it must not outlive the milestone.
std::string_view due_key(const MilestoneView& milestone) {
    return milestone.due_date ? std::string_view(*milestone.due_date) : std::string_view("-");
}

}  // namespace

std::vector<TransactionView> clone_transactions(const std::vector<TransactionView>& transactions) {
    return transactions;
}

// std::string_view compares byte by byte as unsigned characters, a prefix first.
void sort_transactions_ascending(std::vector<TransactionView>& transactions) {
    std::stable_sort(transactions.begin(), transactions.end(),
                     [](const TransactionView& a, const TransactionView& b) {
                         return std::string_view(a.transaction_date) <
                                std::string_view(b.transaction_date);
                     });
}

void sort_transactions_descending(std::vector<TransactionView>& transactions) {
    // Turns the comparison round instead of reversing an ascending list, which would also reverse
    // records of the same date.
    std::stable_sort(transactions.begin(), transactions.end(),
                     [](const TransactionView& a, const TransactionView& b) {
                         return std::string_view(a.transaction_date) >
                                std::string_view(b.transaction_date);
                     });
}

bool milestone_due_less(const MilestoneView& a, const MilestoneView& b) {
    return due_key(a) < due_key(b);
}

void sort_milestones_by_due(std::vector<MilestoneView>& milestones) {
    std::stable_sort(milestones.begin(), milestones.end(), milestone_due_less);
}

double& map_entry_by_key(GroupSums& sums, std::string key) {
    // try_emplace leaves an existing sum alone. The reference stays valid when later insertions
    // rehash the map.
    return sums.try_emplace(std::move(key), 0.0).first->second;
}

}  // namespace zorv
