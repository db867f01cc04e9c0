#pragma once
// The home dashboard of a context, GET /c/:context: the counts of its eleven
// record lists.

#include <string_view>

#include "server/http_types.hpp"
#include "server/request_context.hpp"
#include "store/store.hpp"
#include "ui/home_dashboard.hpp"

namespace zorv {

// Loads the eleven lists one after the other (persons, companies, contacts,
// opportunities, deals, instruments, contracts, transactions, projects,
// milestones, tasks) and counts them. A list that the record store fails
// throws StoreFailure (server/store_failure.hpp), so the page answers 503
// instead of counting it 0. Fills only the counts.
HomeDashboardParams count_home_records(Store& store, std::string_view context);

Response context_dashboard(RequestContext& ctx);

}  // namespace zorv
