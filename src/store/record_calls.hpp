#pragma once
// The record-store calls that the reads, saves and list loaders share: the
// context's client of a page record's domain and the get call with its
// record-text decoding.

#include <memory>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "store/page_conversions.hpp"
#include "store/read_failures.hpp"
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

// The stored record of `sid` ("{word}.get" with the sid unchanged).
template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> fetch_store_record(const RecordStoreClient& client,
                                                               std::string_view sid);

// The stored record in the answer of a "{word}.get" call for `sid`. Every
// read of a record by its sid passes here, so this is where it is told
// whose record the answer holds: by the sid the decoded record carries,
// never by what its text looks like. An answer holding another record is
// out of step with its read, as an answer to another call is: the read goes
// again once, on a new connection (rpc_read_again), and only a second such
// answer is the store's failure (OtherRecord).
template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> store_record_from_answer(
    const RecordStoreClient& client, Expected<std::string, RpcError> answer, std::string_view sid);

}  // namespace zorv
