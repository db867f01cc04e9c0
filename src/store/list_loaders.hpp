#pragma once
// List loaders: every record of one type in one context. One "{word}.list"
// call names the sids, one a line; each is then read, the reads issued in
// list order and overlapping (at most kMaxReadsInFlight at once), their
// answers taken in list order. A record the store says it does not hold (one
// listed and then gone) or whose text does not read is logged (WARN
// "load_{word}({sid}, {context}) failed: {error}"; the company loader logs at
// ERROR) and left out, so one damaged record never empties a page. The
// loader fails, StoreUnavailable with the transport's text and logged at
// ERROR with it, when the list call fails or the store fails a read (time
// limit, connection, its own failure; store/read_failures.hpp): the reads not
// yet sent are then given up, so a stalled store costs one time limit or two,
// not one for every record, and no caller gets fewer records than the store
// holds as if that were all of them.

#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/expected.hpp"
#include "store/page_conversions.hpp"
#include "store/page_records.hpp"
#include "store/store.hpp"

namespace zorv {

// The sid lines of a list answer: lines end at "\n", a "\r" right before it
// going with it; a final line ending adds no empty line; an empty line inside
// the text is an empty sid; nothing is trimmed.
std::vector<std::string> split_sid_lines(std::string_view text);

// The most reads of one loader in flight at once.
inline constexpr std::size_t kMaxReadsInFlight = 8;

template <PageRecord V>
Expected<std::vector<V>, AppError> load_all_page_records(Store& store, std::string_view context);

Expected<std::vector<PersonView>, AppError> load_all_persons(Store& store,
                                                             std::string_view context);
Expected<std::vector<CompanyView>, AppError> load_all_companies(Store& store,
                                                                std::string_view context);
Expected<std::vector<ContactView>, AppError> load_all_contacts(Store& store,
                                                               std::string_view context);
Expected<std::vector<ContractView>, AppError> load_all_contracts(Store& store,
                                                                 std::string_view context);
Expected<std::vector<InstrumentView>, AppError> load_all_instruments(Store& store,
                                                                     std::string_view context);
Expected<std::vector<OpportunityView>, AppError> load_all_opportunities(Store& store,
                                                                        std::string_view context);
Expected<std::vector<TransactionView>, AppError> load_all_transactions(Store& store,
                                                                       std::string_view context);
Expected<std::vector<DealView>, AppError> load_all_deals(Store& store, std::string_view context);
Expected<std::vector<ProjectView>, AppError> load_all_projects(Store& store,
                                                               std::string_view context);
Expected<std::vector<MilestoneView>, AppError> load_all_milestones(Store& store,
                                                                   std::string_view context);
Expected<std::vector<TaskView>, AppError> load_all_tasks(Store& store, std::string_view context);

}  // namespace zorv
