#pragma once
// A record-store connection that records every call before passing it on,
// so a test can assert which calls a page makes, in which order and how
// often:
//
//   auto calls = std::make_shared<StoreCallLog>();
//   auto store = Store::with_base_url("db", url, recording_options(calls));
//   ... handle a request ...
//   EXPECT_EQ(calls->methods(), (std::vector<std::string>{"company.get", "company.set"}));
//
// A test can also make chosen methods fail, as an unreachable record store
// would, while the others go through:
//
//   calls->fail("person.list");   // recorded, answered with a network error
//
// or one chosen read, as a store that does not answer it in time, fails it,
// or says the record is not there:
//
//   calls->fail_read("person.get", sid, ReadFault::TimedOut);
//
// or lose the answers of a method that the store still carries out:
//
//   calls->lose_answers("person.set");
//
// Calls are recorded as they are sent; the list loaders may read the listed
// records at the same time, so runs of the same method may come in any
// order among themselves (the methods of such a run are the same).

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/rpc_transport.hpp"

namespace zorv::testing {

// How a chosen read fails (StoreCallLog::fail_read).
enum class ReadFault {
    TimedOut,     // the transport's time limit passed (a network error that says so)
    Unreachable,  // a network error: the connection failed
    StoreError,   // the store answered JSON-RPC -32603 "Internal error"
    Missing,      // the store answered -32001 "Record not found", as vadu-local does
};

struct RecordedCall {
    std::string domain;   // "business" or "projects"
    std::string method;   // "company.get": the method without its domain
    std::string context;  // the tenant context of the connection
    nlohmann::json params;
};

class StoreCallLog {
  public:
    void add(RecordedCall call);
    std::vector<RecordedCall> calls() const;
    // The methods in the order they were sent.
    std::vector<std::string> methods() const;
    void clear();

    // From now on calls of `method` ("person.list") are recorded but never
    // sent: they fail with a network error.
    void fail(std::string method);
    bool fails(const std::string& method) const;
    // From now on the calls of `method` whose params name `sid` are recorded
    // but never sent: they are answered as `fault` says.
    void fail_read(std::string method, std::string sid, ReadFault fault);
    std::optional<ReadFault> read_fault(const std::string& method,
                                        const nlohmann::json& params) const;
    // From now on calls of `method` ("person.set") go through to the store,
    // which carries them out, and their answer is lost on the way back: the
    // connection broke once the call had gone out, an unknown outcome.
    void lose_answers(std::string method);
    bool loses_answers(const std::string& method) const;
    // Every call goes through again.
    void fail_nothing();

  private:
    mutable std::mutex lock_;
    std::vector<RecordedCall> calls_;
    std::vector<std::string> failing_;
    std::vector<std::string> losing_;
    struct FailingRead {
        std::string method;
        std::string sid;
        ReadFault fault;
    };
    std::vector<FailingRead> failing_reads_;
};

// Transport options whose connections record into `log`.
HttpTransportOptions recording_options(std::shared_ptr<StoreCallLog> log);

}  // namespace zorv::testing
