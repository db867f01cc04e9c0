#include "store/record_calls.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/pelm.hpp"
#include "model/record_decode.hpp"

namespace zorv {

std::shared_ptr<const RecordStoreClient> record_store_client(Store& store, StoreDomain domain,
                                                             std::string_view context) {
    const std::string key(context);
    if (domain == StoreDomain::Projects) return store.projects_client(key);
    return store.business_client(key);
}

namespace {

nlohmann::json get_params(std::string_view sid) {
    return nlohmann::json{{"sid", sid}};
}

// The record in a result, or why the result holds none of the type (as good
// as none).
template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> decoded_record(std::string_view text) {
    auto record = record_from_text<StoreRecordOf<V>>(text);
    if (!record) {
        return unexpected(
            RecordReadError{RecordReadError::Kind::Unreadable,
                            RpcError::deserialization(pelm_error_text(record.error()))});
    }
    return std::move(*record);
}

}  // namespace

template <PageRecord V>
AnswerCheck RecordReads<V>::check() {
    return [this](std::size_t index, std::string_view result) -> std::optional<RpcError> {
        auto record = decoded_record<V>(result);
        const std::string_view sid = sid_at_(index);
        // A sid's text is one with its value and width, so the two texts
        // agree exactly when the sids do; a sid that does not parse names no
        // record.
        const bool other = record && record->sid.text() != sid;
        decoded_.insert_or_assign(index, std::move(record));
        if (!other) return std::nullopt;
        return RpcError::deserialization(
            fmt::format("Response holds another record than the call's \"{}\"", sid));
    };
}

template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> RecordReads<V>::record(
    std::size_t index, Expected<std::string, RpcError> answer) {
    auto decoded = decoded_.find(index);
    std::optional<Expected<StoreRecordOf<V>, RecordReadError>> record;
    if (decoded != decoded_.end()) {
        record = std::move(decoded->second);
        decoded_.erase(decoded);
    }
    if (!answer)
        return unexpected(RecordReadError{RecordReadError::Kind::Call, std::move(answer).error()});
    // The result the read ended with is the last one its check decoded.
    if (record) return std::move(*record);
    return decoded_record<V>(*answer);
}

template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> fetch_store_record(const RecordStoreClient& client,
                                                               std::string_view sid) {
    RecordReads<V> reads([sid](std::size_t) { return sid; });
    return reads.record(
        0, client.read(ReadCall::get(PageRecordTraits<V>::word), get_params(sid), reads.check()));
}

#define ZORV_FETCH(View)                                                              \
    template class RecordReads<View>;                                                 \
    template Expected<StoreRecordOf<View>, RecordReadError> fetch_store_record<View>( \
        const RecordStoreClient&, std::string_view);

ZORV_FOR_EACH_PAGE_RECORD(ZORV_FETCH)

#undef ZORV_FETCH

}  // namespace zorv
