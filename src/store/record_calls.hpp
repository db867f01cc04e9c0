#pragma once
// The record-store calls that the reads, saves and list loaders share: the
// context's client of a page record's domain and the get call with its
// record-text decoding.

#include <memory>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "store/page_conversions.hpp"
#include "store/rpc_transport.hpp"
#include "store/store.hpp"

namespace zorv {

// The context's cached client of the domain; the caller's reference keeps it
// alive for the duration of its call.
std::shared_ptr<const RecordStoreClient> record_store_client(Store& store, StoreDomain domain,
                                                             std::string_view context);

template <PageRecord V>
std::shared_ptr<const RecordStoreClient> client_for(Store& store, std::string_view context) {
    return record_store_client(store, PageRecordTraits<V>::domain, context);
}

// "{word}.{operation}", the domain being the transport's.
template <PageRecord V>
std::string record_method(std::string_view operation) {
    std::string method(PageRecordTraits<V>::word);
    method += '.';
    method += operation;
    return method;
}

// The stored record of `sid` ("{word}.get" with the sid unchanged): a record
// text without its marker line or that does not decode fails as
// Deserialization with the pelm error's text.
template <PageRecord V>
Expected<StoreRecordOf<V>, RpcError> fetch_store_record(const RecordStoreClient& client,
                                                        std::string_view sid);

// The stored record in the answer of a "{word}.get" call, decoded as
// fetch_store_record decodes it.
template <PageRecord V>
Expected<StoreRecordOf<V>, RpcError> store_record_from_answer(
    Expected<std::string, RpcError> answer);

}  // namespace zorv
