#pragma once
// The orderings and the grouping map that the dashboards share: the
// investment roadmap lists transactions oldest first, the investment
// dashboard newest first and sums amounts by group, the projects dashboard
// lists milestones by due date. Keys are compared byte by byte (a text that
// is a prefix of another sorts first); every sort is stable, so records with
// equal keys keep their input order. The callers sort copies, so the lists
// they were given stay in the record store's order.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/page_records.hpp"

namespace zorv {

// An element-wise copy of the list, in the same order.
std::vector<TransactionView> clone_transactions(const std::vector<TransactionView>& transactions);

// By `transaction_date`, earliest first (an empty date before every date).
void sort_transactions_ascending(std::vector<TransactionView>& transactions);
// By `transaction_date`, latest first (an empty date after every date).
void sort_transactions_descending(std::vector<TransactionView>& transactions);

// Whether the due key of `a` is less than that of `b`: the due date text,
// "-" for a milestone without one (so undated milestones sort before every
// date, and an empty date text before "-").
bool milestone_due_less(const MilestoneView& a, const MilestoneView& b);
// By the due key, smallest first.
void sort_milestones_by_due(std::vector<MilestoneView>& milestones);

// Sums by group key.
using GroupSums = std::unordered_map<std::string, double>;
// The sum stored under `key`; a key not yet present is inserted with 0, so
// the caller adds to it: map_entry_by_key(sums, group) += amount.
double& map_entry_by_key(GroupSums& sums, std::string key);

}  // namespace zorv
