#pragma once
// Record saves: a page record becomes its store record, its record text, and
// one "{word}.set" call; the answer is the sid text the record store stored it
// under, returned unchanged. The set replaces the whole stored record.
//
// The page sid decides between create and update: "" and "0000" create a new
// record; any other valid sid updates that record; a text that is not a sid
// is refused with Validation and nothing is sent (sending it as "0000" would
// create a duplicate of the record the caller meant to change).
//
// An update never loses what the page record does not carry: the project,
// milestone and task saves, whose page records lack some store fields, and
// every save told to keep page members (SaveOptions::keep_stored) first read
// the stored record and keep those fields as stored. A new record gets the
// fixed new-record values instead.
//
// The "{word}.set" call is sent once. When it may have been kept without the
// store saying so (its request went out whole and no JSON-RPC answer of the
// store's to it came: the connection broke, the time limit passed, a status
// outside 2xx but a 4xx, a reply that is no answer to the call; or the store
// answered that it could not confirm the write), the save is
// SaveOutcomeUnknown (AppError::save_outcome_unknown), logged at ERROR as
// "save_{word}({sid or new}, {context}) failed: Outcome unknown, the save may
// have been kept: ...". Any other set the transport could not complete (no
// connection, the time limit or an HTTP error status before the write went
// out whole, a 4xx) is StoreUnavailable, logged as "... failed: Record store
// unavailable: ...". The read of the stored record fails as every read by
// sid does (read_failure in store/read_failures.hpp): NotFound, or
// StoreUnavailable when the store failed it, logged the same way, and
// nothing is written. Every other failure is Internal with "Failed to save
// {word}: {}", the placeholder holding the transport's error text (the
// store's own error reply to the set, for one), and logged the same way.
// The set is never sent again.

#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/clock.hpp"
#include "core/expected.hpp"
#include "store/page_conversions.hpp"
#include "store/page_records.hpp"
#include "store/store.hpp"

namespace zorv {

struct SaveOptions {
    // Page members that an update leaves as stored, for a page record built
    // from a form that does not show them; a new record gets the page values.
    // Each must be a stored member of the page record other than `sid`; any
    // other name fails the save (Internal) before anything is sent.
    std::span<const std::string_view> keep_stored{};
    // The "now" of a required date whose text reads as no date.
    const Clock* clock = &system_clock();
};

template <PageRecord V>
Expected<std::string, AppError> save_page_record(Store& store, const V& page,
                                                 std::string_view context,
                                                 const SaveOptions& options = {});

Expected<std::string, AppError> save_person(Store& store, const PersonView& page,
                                            std::string_view context,
                                            const SaveOptions& options = {});
Expected<std::string, AppError> save_company(Store& store, const CompanyView& page,
                                             std::string_view context,
                                             const SaveOptions& options = {});
Expected<std::string, AppError> save_contact(Store& store, const ContactView& page,
                                             std::string_view context,
                                             const SaveOptions& options = {});
Expected<std::string, AppError> save_contract(Store& store, const ContractView& page,
                                              std::string_view context,
                                              const SaveOptions& options = {});
Expected<std::string, AppError> save_instrument(Store& store, const InstrumentView& page,
                                                std::string_view context,
                                                const SaveOptions& options = {});
Expected<std::string, AppError> save_opportunity(Store& store, const OpportunityView& page,
                                                 std::string_view context,
                                                 const SaveOptions& options = {});
Expected<std::string, AppError> save_transaction(Store& store, const TransactionView& page,
                                                 std::string_view context,
                                                 const SaveOptions& options = {});
Expected<std::string, AppError> save_deal(Store& store, const DealView& page,
                                          std::string_view context,
                                          const SaveOptions& options = {});
Expected<std::string, AppError> save_project(Store& store, const ProjectView& page,
                                             std::string_view context,
                                             const SaveOptions& options = {});
Expected<std::string, AppError> save_milestone(Store& store, const MilestoneView& page,
                                               std::string_view context,
                                               const SaveOptions& options = {});
Expected<std::string, AppError> save_task(Store& store, const TaskView& page,
                                          std::string_view context,
                                          const SaveOptions& options = {});

}  // namespace zorv
