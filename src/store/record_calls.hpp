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

// Why the read of one record by its sid gave no record.
struct RecordReadError {
    enum class Kind {
        // The call failed: the transport's failure or the store's error reply.
        Call,
        // The store answered a text that is no record of the type: no
        // marker line, unparsable or undecodable (Deserialization, with the
        // record reader's text).
        Unreadable,
        // The store answered a record whose decoded sid is not the one asked
        // for. It is no answer to this read, so the read failed in the store
        // (Deserialization, "Response holds another record than the call's
        // \"{sid}\"").
        OtherRecord,
    };
    Kind kind = Kind::Call;
    RpcError error;
};

// The stored record of `sid` ("{word}.get" with the sid unchanged).
template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> fetch_store_record(const RecordStoreClient& client,
                                                               std::string_view sid);

// The stored record in the answer of a "{word}.get" call for `sid`. Every
// read of a record by its sid passes here, so this is where it is told
// whose record the answer holds: by the sid the decoded record carries,
// never by what its text looks like.
template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> store_record_from_answer(
    Expected<std::string, RpcError> answer, std::string_view sid);

}  // namespace zorv
