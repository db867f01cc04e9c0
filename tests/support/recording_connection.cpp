/*
 * Wraps a store connection so that each call is noted in a shared log and may then be made to
 * fail. Sends and reads both go through one path: it parses the request, asks the log which faults
 * apply, records the call, and then either answers in the store's place or calls the inner
 * connection. The log holds the calls and the faults under one mutex, so a test can change or read
 * them while connections on other threads use it.
 */
#include "support/recording_connection.hpp"

#include <algorithm>
#include <utility>

#include "store/rpc_connection.hpp"

namespace zorv::testing {

namespace {

// What the connection gives for a read made to fail: the transport's error,
// or the store's error reply, which the transport then reads as any other.
Expected<nlohmann::json, RpcError> faulty_answer(ReadFault fault, const std::string& method) {
    auto reply = [](int code, const char* message) {
        return nlohmann::json{
            {"jsonrpc", "2.0"}, {"id", "1"}, {"error", {{"code", code}, {"message", message}}}};
    };
    // The first two faults come back as errors of the transport, the last two as successful
    // transport results whose JSON carries an error member.
    switch (fault) {
        case ReadFault::TimedOut:
            return unexpected(RpcError::timeout("held by the test: " + method +
                                                ": Operation timed out after 30000 milliseconds"));
        case ReadFault::Unreachable:
            return unexpected(RpcError::network("refused by the test: " + method));
        case ReadFault::StoreError:
            return reply(-32603, "Internal error: storage failure");
        case ReadFault::Missing:
            return reply(-32001, "Record not found");
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return unexpected(RpcError::network("no such fault"));
}

class RecordingConnection : public RpcConnection {
  public:
    RecordingConnection(std::shared_ptr<RpcConnection> inner, std::shared_ptr<StoreCallLog> log)
        : inner_(std::move(inner)), log_(std::move(log)) {}

    Expected<nlohmann::json, RpcError> send(const std::string& context, const RpcRequest& sent,
                                            Resend resend) const override {
        return pass(context, sent, [&] { return inner_->send(context, sent, resend); });
    }

    // A read goes on through the inner connection's own course, so that it
    // is sent again there, counted with its earlier sends.
    Expected<nlohmann::json, RpcError> read(const std::string& context, const RpcRequest& sent,
                                            const AnswerCheck& check) const override {
        return pass(context, sent, [&] { return inner_->read(context, sent, check); });
    }

  private:
    // Records the call, and answers the test's fault for it or what
    // `inner` (the call made on the inner connection) answers.
    template <class Inner>
    Expected<nlohmann::json, RpcError> pass(const std::string& context, const RpcRequest& sent,
                                            const Inner& inner) const {
        // With exceptions turned off, a body that is not JSON gives a discarded value. That is no
        // object, so the call is still recorded, with empty names and null params, and goes on.
        const auto request = nlohmann::json::parse(sent.body, nullptr, false);
        RecordedCall call{.domain = {}, .method = {}, .context = context, .params = {}};
        if (request.is_object()) {
            const std::string full = request.value("method", std::string());
            // Splits at the first dot only: "business.company.get" gives domain "business" and
            // method "company.get". Without a dot the domain stays empty and the whole text is the
            // method.
            const auto dot = full.find('.');
            call.domain = full.substr(0, dot == std::string::npos ? 0 : dot);
            call.method = dot == std::string::npos ? full : full.substr(dot + 1);
            call.params = request.value("params", nlohmann::json());
        }
        // Faults are looked up by the method without its domain, so a test that names
        // "business.company.get" would match nothing here.
        const bool refused = log_->fails(call.method);
        const auto fault = log_->read_fault(call.method, call.params);
        // Copied because the call is moved into the log on the next line, while the method is
        // still needed for the messages below.
        const std::string method = call.method;
        // Recorded before any outcome is chosen, so refused calls appear in the log too. When
        // several faults fit one call, a refused method comes first, then a chosen read, then a
        // lost answer.
        log_->add(std::move(call));
        if (refused) return unexpected(RpcError::network("refused by the test: " + method));
        if (fault) return faulty_answer(*fault, method);
        if (log_->loses_answers(method)) {
            // The inner call really runs, so its effects remain in the store; only its result is
            // dropped, apart from the note in the message on whether it succeeded.
            auto reply = inner();
            return unexpected(RpcError::unknown_outcome(
                "answer lost by the test: " + method + (reply ? " (carried out)" : " (failed)"),
                false));
        }
        // No lock of the log is held here, so a slow inner call does not hold up calls on other
        // threads.
        return inner();
    }

    std::shared_ptr<RpcConnection> inner_;
    std::shared_ptr<StoreCallLog> log_;
};

}  // namespace

void StoreCallLog::add(RecordedCall call) {
    std::lock_guard guard(lock_);
    calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, which later calls cannot change while a test looks through
// it.
std::vector<RecordedCall> StoreCallLog::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::vector<std::string> StoreCallLog::methods() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> methods;
    for (const RecordedCall& call : calls_) methods.push_back(call.method);
    return methods;
}

// Forgets the recorded calls only; the faults set so far stay in force.
void StoreCallLog::clear() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

void StoreCallLog::fail(std::string method) {
    std::lock_guard guard(lock_);
    failing_.push_back(std::move(method));
}

bool StoreCallLog::fails(const std::string& method) const {
    std::lock_guard guard(lock_);
    return std::find(failing_.begin(), failing_.end(), method) != failing_.end();
}

void StoreCallLog::fail_read(std::string method, std::string sid, ReadFault fault) {
    std::lock_guard guard(lock_);
    failing_reads_.push_back({std::move(method), std::move(sid), fault});
}

// Params that are no object, or whose sid is absent or not a string, match no fault. Among entries
// for the same method and sid the first one added wins, so a later fail_read for that pair has no
// effect until fail_nothing empties the list.
std::optional<ReadFault> StoreCallLog::read_fault(const std::string& method,
                                                  const nlohmann::json& params) const {
    if (!params.is_object()) return std::nullopt;
    const auto sid = params.find("sid");
    if (sid == params.end() || !sid->is_string()) return std::nullopt;
    std::lock_guard guard(lock_);
    for (const FailingRead& read : failing_reads_)
        if (read.method == method && read.sid == sid->get_ref<const std::string&>())
            return read.fault;
    return std::nullopt;
}

void StoreCallLog::lose_answers(std::string method) {
    std::lock_guard guard(lock_);
    losing_.push_back(std::move(method));
}

bool StoreCallLog::loses_answers(const std::string& method) const {
    std::lock_guard guard(lock_);
    return std::find(losing_.begin(), losing_.end(), method) != losing_.end();
}

// Lifts all three kinds of fault under one lock, so no other thread finds them half cleared. The
// recorded calls are kept.
void StoreCallLog::fail_nothing() {
    std::lock_guard guard(lock_);
    failing_.clear();
    losing_.clear();
    failing_reads_.clear();
}

HttpTransportOptions recording_options(std::shared_ptr<StoreCallLog> log) {
    HttpTransportOptions options;
    // The lambda holds its own share of the log, so the log lives as long as the options or a
    // connection made through them, and all those connections record into the same one.
    options.wrap_connection = [log](std::shared_ptr<RpcConnection> inner) {
        return std::shared_ptr<RpcConnection>(
            std::make_shared<RecordingConnection>(std::move(inner), log));
    };
    return options;
}

}  // namespace zorv::testing
