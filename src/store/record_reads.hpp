#pragma once
// Record reads: one record of one type by its sid, in one tenant context, as
// its page record. The sid text goes to the record store unchanged. A record
// the store says it does not hold, and a record text without its marker line,
// unparsable or undecodable, is NotFound with the type's entity word and the
// sid as passed (only the company read logs these). A read the store did not
// answer (time limit, connection) or answered with a failure of its own is
// StoreUnavailable (store/read_failures.hpp), as is an answer holding a
// record whose decoded sid is another, twice (store/record_calls.hpp), logged at
// ERROR with its cause:
// "load_{word}({sid}, {context}) failed: Record store timed out: ...".
//
// `load_*` is the read; `get_*` is the same read under the name the page
// handlers use. Both block until the record store has answered.

#include <string_view>

#include "core/app_error.hpp"
#include "core/expected.hpp"
#include "store/page_conversions.hpp"
#include "store/page_records.hpp"
#include "store/read_failures.hpp"
#include "store/rpc_transport.hpp"
#include "store/store.hpp"

namespace zorv {

template <PageRecord V>
Expected<V, AppError> read_page_record(Store& store, std::string_view sid,
                                       std::string_view context);

// The page record of the stored record read by `sid` (RecordReads's),
// failing and logging exactly as read_page_record does.
template <PageRecord V>
Expected<V, AppError> page_record_from_read(Expected<StoreRecordOf<V>, RecordReadError> record,
                                            std::string_view sid);

Expected<PersonView, AppError> load_person(Store& store, std::string_view sid,
                                           std::string_view context);
Expected<PersonView, AppError> get_person(Store& store, std::string_view sid,
                                          std::string_view context);
Expected<CompanyView, AppError> load_company(Store& store, std::string_view sid,
                                             std::string_view context);
Expected<CompanyView, AppError> get_company(Store& store, std::string_view sid,
                                            std::string_view context);
Expected<ContactView, AppError> load_contact(Store& store, std::string_view sid,
                                             std::string_view context);
Expected<ContactView, AppError> get_contact(Store& store, std::string_view sid,
                                            std::string_view context);
Expected<ContractView, AppError> load_contract(Store& store, std::string_view sid,
                                               std::string_view context);
Expected<ContractView, AppError> get_contract(Store& store, std::string_view sid,
                                              std::string_view context);
Expected<InstrumentView, AppError> load_instrument(Store& store, std::string_view sid,
                                                   std::string_view context);
Expected<InstrumentView, AppError> get_instrument(Store& store, std::string_view sid,
                                                  std::string_view context);
Expected<OpportunityView, AppError> load_opportunity(Store& store, std::string_view sid,
                                                     std::string_view context);
Expected<OpportunityView, AppError> get_opportunity(Store& store, std::string_view sid,
                                                    std::string_view context);
Expected<TransactionView, AppError> load_transaction(Store& store, std::string_view sid,
                                                     std::string_view context);
Expected<TransactionView, AppError> get_transaction(Store& store, std::string_view sid,
                                                    std::string_view context);
Expected<DealView, AppError> load_deal(Store& store, std::string_view sid,
                                       std::string_view context);
Expected<DealView, AppError> get_deal(Store& store, std::string_view sid, std::string_view context);
Expected<ProjectView, AppError> load_project(Store& store, std::string_view sid,
                                             std::string_view context);
Expected<ProjectView, AppError> get_project(Store& store, std::string_view sid,
                                            std::string_view context);
Expected<MilestoneView, AppError> load_milestone(Store& store, std::string_view sid,
                                                 std::string_view context);
Expected<MilestoneView, AppError> get_milestone(Store& store, std::string_view sid,
                                                std::string_view context);
Expected<TaskView, AppError> load_task(Store& store, std::string_view sid,
                                       std::string_view context);
Expected<TaskView, AppError> get_task(Store& store, std::string_view sid, std::string_view context);

}  // namespace zorv
