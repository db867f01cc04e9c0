#include "store/record_saves.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/pelm.hpp"
#include "core/sid.hpp"
#include "model/record_encode.hpp"
#include "store/read_failures.hpp"
#include "store/record_calls.hpp"
#include "store/services_log.hpp"

namespace zorv {

namespace {

constexpr std::string_view kNewRecordSid = "0000";

// An empty or blank result: the store's answer to a write names the record
// it kept.
bool names_no_record(std::string_view result) {
    return result.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

template <PageRecord V>
Expected<std::string, AppError> save_page_record(Store& store, const V& page,
                                                 std::string_view context,
                                                 const SaveOptions& options) {
    using Traits = PageRecordTraits<V>;
    const bool is_new = page.sid.empty() || page.sid == kNewRecordSid;
    // The page shows a failure to the one who saved; the log keeps it, with
    // its cause, for whoever looks into it later.
    auto log_failure = [&](std::string_view cause) {
        log_services_event(
            spdlog::level::err,
            fmt::format("save_{}({}, {}) failed: {}", Traits::word,
                        is_new ? std::string_view("new") : page.sid, context, cause));
    };
    auto failure = [&](std::string_view why) {
        log_failure(why);
        return unexpected(
            AppError::internal(fmt::format("Failed to save {}: {}", Traits::word, why)));
    };

    if (!page.sid.empty()) {
        if (auto sid = parse_sid(page.sid); !sid) {
            return unexpected(AppError::validation(
                fmt::format("Failed to save {}: {}", Traits::word, sid.error().message())));
        }
    }
    for (std::string_view name : options.keep_stored) {
        if (!is_keepable_page_field<V>(name))
            return failure(fmt::format("no page member `{}` to keep as stored", name));
    }
    // A call the transport could not complete is the store's failure, whose
    // cause (it names the store's address) goes to the log only.
    auto call_failure = [&](const RpcError& error) {
        if (error.kind != RpcError::Kind::Network) return failure(rpc_error_text(error));
        AppError unavailable = store_call_failure(error);
        log_failure(unavailable.log_text());
        return unexpected(std::move(unavailable));
    };

    auto client = client_for<V>(store, context);
    StoreRecordOf<V> base{};
    std::span<const std::string_view> keep;
    if (!is_new) {
        keep = options.keep_stored;
        if (has_uncarried_fields<V>() || !keep.empty()) {
            auto stored = fetch_store_record<V>(*client, page.sid);
            if (!stored) {
                // Read as every read by sid is: a record the store does not
                // hold, or the store's failure (another record than this one
                // is no base to write over), and nothing is written.
                AppError failed = read_failure(stored.error(), Traits::entity, page.sid);
                log_failure(failed.log_text());
                return unexpected(std::move(failed));
            }
            base = std::move(*stored);
        }
    }
    const auto record = store_record_from<V>(page, std::move(base), *options.clock, keep);

    auto text = record_to_text(record);
    if (!text)
        return failure(rpc_error_text(RpcError::serialization(pelm_error_text(text.error()))));
    auto sid = client->call(record_method<V>("set"), nlohmann::json{{"obj", *text}});
    // A result that names no record does not say the write was kept.
    if (sid && names_no_record(*sid)) {
        RpcError unnamed = RpcError::deserialization(
            fmt::format("the store's answer to {} names no record", record_method<V>("set")));
        unnamed.outcome_unknown = true;
        sid = unexpected(std::move(unnamed));
    }
    if (!sid && write_outcome_unknown(sid.error())) {
        // Never sent again here: the visitor is told to look before saving again.
        AppError unknown = AppError::save_outcome_unknown(
            rpc_error_text(sid.error()),
            is_new ? AppError::SavedRecord::New : AppError::SavedRecord::Existing);
        log_failure(unknown.log_text());
        return unexpected(std::move(unknown));
    }
    if (!sid) return call_failure(sid.error());
    return std::move(*sid);
}

#define ZORV_INSTANTIATE_SAVE(View)                                  \
    template Expected<std::string, AppError> save_page_record<View>( \
        Store&, const View&, std::string_view, const SaveOptions&);

ZORV_FOR_EACH_PAGE_RECORD(ZORV_INSTANTIATE_SAVE)

#undef ZORV_INSTANTIATE_SAVE

#define ZORV_DEFINE_SAVE(View, word)                                                            \
    Expected<std::string, AppError> save_##word(                                                \
        Store& store, const View& page, std::string_view context, const SaveOptions& options) { \
        return save_page_record<View>(store, page, context, options);                           \
    }

ZORV_DEFINE_SAVE(PersonView, person)
ZORV_DEFINE_SAVE(CompanyView, company)
ZORV_DEFINE_SAVE(ContactView, contact)
ZORV_DEFINE_SAVE(ContractView, contract)
ZORV_DEFINE_SAVE(InstrumentView, instrument)
ZORV_DEFINE_SAVE(OpportunityView, opportunity)
ZORV_DEFINE_SAVE(TransactionView, transaction)
ZORV_DEFINE_SAVE(DealView, deal)
ZORV_DEFINE_SAVE(ProjectView, project)
ZORV_DEFINE_SAVE(MilestoneView, milestone)
ZORV_DEFINE_SAVE(TaskView, task)

#undef ZORV_DEFINE_SAVE

}  // namespace zorv
