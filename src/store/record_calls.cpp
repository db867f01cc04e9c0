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

template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> decoded_record(Expected<std::string, RpcError> text,
                                                           std::string_view sid) {
    using Kind = RecordReadError::Kind;
    if (!text) return unexpected(RecordReadError{Kind::Call, std::move(text).error()});
    auto record = record_from_text<StoreRecordOf<V>>(*text);
    if (!record) {
        return unexpected(RecordReadError{
            Kind::Unreadable, RpcError::deserialization(pelm_error_text(record.error()))});
    }
    // A sid's text is one with its value and width, so the two texts agree
    // exactly when the sids do; a sid that does not parse names no record.
    if (record->sid.text() != sid) {
        return unexpected(RecordReadError{
            Kind::OtherRecord, RpcError::deserialization(fmt::format(
                                   "Response holds another record than the call's \"{}\"", sid))});
    }
    return std::move(*record);
}

}  // namespace

template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> fetch_store_record(const RecordStoreClient& client,
                                                               std::string_view sid) {
    return store_record_from_answer<V>(
        client, client.read(ReadCall::get(PageRecordTraits<V>::word), get_params(sid)), sid);
}

template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> store_record_from_answer(
    const RecordStoreClient& client, Expected<std::string, RpcError> answer, std::string_view sid) {
    auto record = decoded_record<V>(std::move(answer), sid);
    if (record || record.error().kind != RecordReadError::Kind::OtherRecord) return record;
    return decoded_record<V>(
        client.read_again(ReadCall::get(PageRecordTraits<V>::word), get_params(sid)), sid);
}

#define ZORV_FETCH(View)                                                                    \
    template Expected<StoreRecordOf<View>, RecordReadError> fetch_store_record<View>(       \
        const RecordStoreClient&, std::string_view);                                        \
    template Expected<StoreRecordOf<View>, RecordReadError> store_record_from_answer<View>( \
        const RecordStoreClient&, Expected<std::string, RpcError>, std::string_view);

ZORV_FOR_EACH_PAGE_RECORD(ZORV_FETCH)

#undef ZORV_FETCH

}  // namespace zorv
