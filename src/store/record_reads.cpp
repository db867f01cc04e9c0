/*
 * Turns one stored record into its page record. The request goes out through the type's client, a
 * RecordReads object yields the decoded record or its error, and page_record_from_read converts
 * either one into a page record or an AppError. Logging is split between the two templates:
 * NotFound is logged during the conversion, while store failures are logged by read_page_record,
 * which alone knows the context. The macros at the end produce both templates per page type and
 * the named load and get functions, which only forward.
 */
#include "store/record_reads.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "store/read_failures.hpp"
#include "store/record_calls.hpp"
#include "store/services_log.hpp"

namespace zorv {

template <PageRecord V>
Expected<V, AppError> read_page_record(Store& store, std::string_view sid,
                                       std::string_view context) {
    // A single sid is asked for, so the callback ignores its index and answers that sid for any
    // position. It captures a view, so the caller's text must stay alive until this function
    // returns.
    RecordReads<V> reads([sid](std::size_t) { return sid; });
    auto answer = client_for<V>(store, context)
                      ->read(ReadCall::get(PageRecordTraits<V>::word), nlohmann::json{{"sid", sid}},
                             reads.check());
    auto record = page_record_from_read<V>(reads.record(0, std::move(answer)), sid);
    if (!record && record.error().is_store_failure()) {
        log_services_event(spdlog::level::err,
                           fmt::format("load_{}({}, {}) failed: {}", PageRecordTraits<V>::word, sid,
                                       context, record.error().log_text()));
    }
    return record;
}

template <PageRecord V>
Expected<V, AppError> page_record_from_read(Expected<StoreRecordOf<V>, RecordReadError> record,
                                            std::string_view sid) {
    using Traits = PageRecordTraits<V>;
    if (record) return page_record_from<V>(std::move(*record));
    // The error is passed on without being moved from, because the log line below still takes the
    // transport's text from it.
    AppError failure = read_failure(record.error(), Traits::entity, sid);
    if (Traits::logs_failures && failure.kind() == AppError::Kind::NotFound) {
        log_services_event(spdlog::level::err,
                           fmt::format("{}_get({}) SDK error: {}", Traits::word, sid,
                                       rpc_error_text(record.error().error)));
    }
    return unexpected(std::move(failure));
}

// The header only declares these templates, so other source files link against the explicit
// instantiations made here. A page type missing from the list could compile there and still fail
// to link.
#define ZORV_INSTANTIATE_READ(View)                                                    \
    template Expected<View, AppError> read_page_record<View>(Store&, std::string_view, \
                                                             std::string_view);        \
    template Expected<View, AppError> page_record_from_read<View>(                     \
        Expected<StoreRecordOf<View>, RecordReadError>, std::string_view);

ZORV_FOR_EACH_PAGE_RECORD(ZORV_INSTANTIATE_READ)

#undef ZORV_INSTANTIATE_READ

#define ZORV_DEFINE_READS(View, word)                                        \
    Expected<View, AppError> load_##word(Store& store, std::string_view sid, \
                                         std::string_view context) {         \
        return read_page_record<View>(store, sid, context);                  \
    }                                                                        \
    Expected<View, AppError> get_##word(Store& store, std::string_view sid,  \
                                        std::string_view context) {          \
        return load_##word(store, sid, context);                             \
    }

ZORV_DEFINE_READS(PersonView, person)
ZORV_DEFINE_READS(CompanyView, company)
ZORV_DEFINE_READS(ContactView, contact)
ZORV_DEFINE_READS(ContractView, contract)
ZORV_DEFINE_READS(InstrumentView, instrument)
ZORV_DEFINE_READS(OpportunityView, opportunity)
ZORV_DEFINE_READS(TransactionView, transaction)
ZORV_DEFINE_READS(DealView, deal)
ZORV_DEFINE_READS(ProjectView, project)
ZORV_DEFINE_READS(MilestoneView, milestone)
ZORV_DEFINE_READS(TaskView, task)

#undef ZORV_DEFINE_READS

}  // namespace zorv
