/*
 * Loads all records of one type by a list call and then one read per sid. The list answer is split
 * into sids, call_each asks one callback for the arguments of each read and hands the answers to
 * another, and that one turns each into a page record, a log line or the failure of the whole
 * load. The two callbacks share the failure slot: once it is set, no further read gets arguments
 * and later answers are dropped.
 */
#include "store/list_loaders.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "store/read_failures.hpp"
#include "store/record_calls.hpp"
#include "store/record_reads.hpp"
#include "store/services_log.hpp"

namespace zorv {

std::vector<std::string> split_sid_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.emplace_back(text);  // a last line without its ending, a lone "\r" kept
            break;
        }
        std::string_view line = text.substr(0, end);
        // Only one "\r" goes, and only in front of a "\n": "a\r\n\nb" gives "a", "" and "b", while
        // "a\r\r\n" gives "a\r".
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        // Steps over the line and its "\n". After a closing "\n" the view is empty, so the loop
        // ends without adding a line.
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <PageRecord V>
Expected<std::vector<V>, AppError> load_all_page_records(Store& store, std::string_view context) {
    using Traits = PageRecordTraits<V>;
    auto answer =
        client_for<V>(store, context)->read(ReadCall::list(Traits::word), nlohmann::json::object());
    if (!answer) {
        AppError failure = store_call_failure(answer.error());
        log_services_event(spdlog::level::err,
                           fmt::format("load_all_{}({}): failed to get {} list: {}", Traits::plural,
                                       context, Traits::word, failure.log_text()));
        return unexpected(std::move(failure));
    }

    // The reads overlap; their answers come back in list order, so records
    // and log lines are those of reading one sid after the other.
    const std::vector<std::string> sids = split_sid_lines(*answer);
    std::vector<V> records;
    records.reserve(sids.size());
    // The first read the store failed: the list cannot be whole, so the reads
    // not yet sent are given up.
    std::optional<AppError> failed;
    // The views point into sids, which is const and declared before reads, so they stay valid for
    // as long as reads can ask for them.
    RecordReads<V> reads([&](std::size_t i) -> std::string_view { return sids[i]; });
    // The callbacks hold references to sids, records and failed, and the result is taken from them
    // right after call_each returns, so all callbacks have to be done by then.
    client_for<V>(store, context)
        ->call_each(
            ReadCall::get(Traits::word), sids.size(),
            [&](std::size_t i) -> std::optional<nlohmann::json> {
                if (failed) return std::nullopt;
                return nlohmann::json{{"sid", sids[i]}};
            },
            kMaxReadsInFlight,
            [&](std::size_t i, Expected<std::string, RpcError> text) {
                // Answers to reads already sent may still come after the failure; they are
                // dropped, which also keeps the first failure as the one reported and logs it
                // once.
                if (failed) return;
                const std::string& sid = sids[i];
                auto record = page_record_from_read<V>(reads.record(i, std::move(text)), sid);
                if (record) {
                    records.push_back(std::move(*record));
                } else if (record.error().is_store_failure()) {
                    log_services_event(
                        spdlog::level::err,
                        fmt::format("load_all_{}({}): reading {} {} failed, the list "
                                    "is not loaded: {}",
                                    Traits::plural, context, Traits::word, sid,
                                    record.error().log_text()));
                    failed = std::move(record).error();
                } else if constexpr (Traits::logs_failures) {
                    log_services_event(
                        spdlog::level::err,
                        fmt::format("load_all_{}: failed to load {} {}: {}", Traits::plural,
                                    Traits::word, sid, record.error().debug()));
                } else {
                    log_services_event(spdlog::level::warn,
                                       fmt::format("load_{}({}, {}) failed: {}", Traits::word, sid,
                                                   context, record.error().text()));
                }
            },
            reads.check());
    // Records already read are discarded here, so a caller gets either the result of a full pass
    // over the list or the failure.
    if (failed) return unexpected(std::move(*failed));
    return records;
}

// The template's body is in this source file, so each view needs an explicit instantiation for
// callers elsewhere to link against.
#define ZORV_INSTANTIATE_LOADER(View)                                                  \
    template Expected<std::vector<View>, AppError> load_all_page_records<View>(Store&, \
                                                                               std::string_view);

ZORV_FOR_EACH_PAGE_RECORD(ZORV_INSTANTIATE_LOADER)

#undef ZORV_INSTANTIATE_LOADER

#define ZORV_DEFINE_LOADER(View, plural)                                                \
    Expected<std::vector<View>, AppError> load_all_##plural(Store& store,               \
                                                            std::string_view context) { \
        return load_all_page_records<View>(store, context);                             \
    }

ZORV_DEFINE_LOADER(PersonView, persons)
ZORV_DEFINE_LOADER(CompanyView, companies)
ZORV_DEFINE_LOADER(ContactView, contacts)
ZORV_DEFINE_LOADER(ContractView, contracts)
ZORV_DEFINE_LOADER(InstrumentView, instruments)
ZORV_DEFINE_LOADER(OpportunityView, opportunities)
ZORV_DEFINE_LOADER(TransactionView, transactions)
ZORV_DEFINE_LOADER(DealView, deals)
ZORV_DEFINE_LOADER(ProjectView, projects)
ZORV_DEFINE_LOADER(MilestoneView, milestones)
ZORV_DEFINE_LOADER(TaskView, tasks)

#undef ZORV_DEFINE_LOADER

}  // namespace zorv
