#pragma once
// The record-store calls that the reads, saves and list loaders share: the
// context's client of a page record's domain and the get call with its
// record-text decoding.

#include <functional>
#include <map>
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

// The reads by sid of one or more records of a type, told apart here by
// the sid the decoded record carries, never by what its text looks like:
// every read of a record by its sid passes here. Each result the store
// gives a read is decoded once, by the check the transport asks of it
// (AnswerCheck): a record that decodes with another sid is out of step with
// its read, as another call's answer is, and the transport's rule says
// whether the read goes again; the check itself sends nothing. The record
// decoded from the result the read ends with is kept for it.
template <PageRecord V>
class RecordReads {
  public:
    // `sid_at(index)`: the sid read `index` asks for (0 for a single read).
    using SidAt = std::function<std::string_view(std::size_t)>;
    explicit RecordReads(SidAt sid_at) : sid_at_(std::move(sid_at)) {}
    RecordReads(const RecordReads&) = delete;
    RecordReads& operator=(const RecordReads&) = delete;

    // The check for the transport; it refers to this object.
    AnswerCheck check();
    // The stored record read `index` ended with, from its `answer`. An
    // answer holding another record twice is the store's failure, as the
    // transport words it ("Response holds another record than the call's
    // \"{sid}\"").
    Expected<StoreRecordOf<V>, RecordReadError> record(std::size_t index,
                                                       Expected<std::string, RpcError> answer);

  private:
    SidAt sid_at_;
    // The last result each read was answered with, decoded; by index.
    std::map<std::size_t, Expected<StoreRecordOf<V>, RecordReadError>> decoded_;
};

// The stored record of `sid` ("{word}.get" with the sid unchanged).
template <PageRecord V>
Expected<StoreRecordOf<V>, RecordReadError> fetch_store_record(const RecordStoreClient& client,
                                                               std::string_view sid);

}  // namespace zorv
