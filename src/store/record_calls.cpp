#include "store/record_calls.hpp"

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

template <PageRecord V>
Expected<StoreRecordOf<V>, RpcError> fetch_store_record(const RecordStoreClient& client,
                                                        std::string_view sid) {
    return store_record_from_answer<V>(
        client.read(ReadCall::get(PageRecordTraits<V>::word), nlohmann::json{{"sid", sid}}));
}

template <PageRecord V>
Expected<StoreRecordOf<V>, RpcError> store_record_from_answer(
    Expected<std::string, RpcError> text) {
    if (!text) return unexpected(std::move(text).error());
    auto record = record_from_text<StoreRecordOf<V>>(*text);
    if (!record) return unexpected(RpcError::deserialization(pelm_error_text(record.error())));
    return std::move(*record);
}

#define ZORV_FETCH(View)                                                             \
    template Expected<StoreRecordOf<View>, RpcError> fetch_store_record<View>(       \
        const RecordStoreClient&, std::string_view);                                 \
    template Expected<StoreRecordOf<View>, RpcError> store_record_from_answer<View>( \
        Expected<std::string, RpcError>);

ZORV_FOR_EACH_PAGE_RECORD(ZORV_FETCH)

#undef ZORV_FETCH

}  // namespace zorv
