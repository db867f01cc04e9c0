#pragma once
// The JSON-RPC 2.0 transport to the record store: one call becomes one HTTP
// POST and the reply becomes the result text or an RpcError. Calls are
// synchronous and may be made from any number of threads at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/expected.hpp"

namespace zorv {

struct RpcError {
    enum class Kind { Network, Http, Serialization, Deserialization, Rpc };

    Kind kind = Kind::Network;
    std::uint16_t status = 0;  // Http only
    std::int32_t code = 0;     // Rpc only
    std::string text;          // the message of every kind
    // Network only: the store did not answer within the transport's time limit.
    bool timed_out = false;
    // A call that may change the store went out whole and no JSON-RPC answer
    // of the store's to it said what became of it (store/call_outcome.hpp):
    // it may have been carried out. Any kind may carry it.
    bool outcome_unknown = false;
    // Rpc only: the error reply's id was null, so the store could not read
    // the call, and its error says nothing about what the call asked.
    bool answers_no_call = false;

    static RpcError network(std::string text) { return {Kind::Network, 0, 0, std::move(text)}; }
    static RpcError timeout(std::string text) {
        return {Kind::Network, 0, 0, std::move(text), true};
    }
    // Network: `timed_out` as for timeout(), and the call may have been carried out.
    static RpcError unknown_outcome(std::string text, bool timed_out) {
        return {Kind::Network, 0, 0, std::move(text), timed_out, true};
    }
    static RpcError http(std::uint16_t status, std::string text) {
        return {Kind::Http, status, 0, std::move(text)};
    }
    static RpcError serialization(std::string text) {
        return {Kind::Serialization, 0, 0, std::move(text)};
    }
    static RpcError deserialization(std::string text) {
        return {Kind::Deserialization, 0, 0, std::move(text)};
    }
    static RpcError rpc(std::int32_t code, std::string message) {
        return {Kind::Rpc, 0, code, std::move(message)};
    }
};

// "Network error: {}", "HTTP {}: {}", "Serialization error: {}",
// "Deserialization error: {}", "RPC error [{}]: {}".
std::string rpc_error_text(const RpcError& error);
// Network("..."), Http(404, "..."), Rpc(-32601, "...").
std::string rpc_error_debug(const RpcError& error);

// How a transport reaches the service; shared by every call of the transport.
class RpcConnection;

struct RpcTransport {
    std::string domain;   // "business" or "projects"
    std::string context;  // sent as X-Zorv-Context
    std::optional<std::string> token;
    std::shared_ptr<RpcConnection> connection;
    const Clock* clock = &system_clock();  // source of the request ids
};

struct HttpTransportOptions {
    // Bounds each request from sending to the end of the reply body; all the
    // calls of one request together too, from its first (RequestDeadline).
    std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
    // Source of the request ids.
    const Clock* clock = &system_clock();
    // Wraps each connection the transport is built with (tests record the
    // calls through it); none leaves it as built.
    std::function<std::shared_ptr<RpcConnection>(std::shared_ptr<RpcConnection>)> wrap_connection{};
};

// An HTTP transport to "{base}/zorv_vadu_{domain}/rpc". The endpoint is
// parsed once, when the transport is built; one that is no absolute http(s)
// URL with a host does not fail here but fails every call, before sending.
Expected<RpcTransport, RpcError> build_transport(std::string_view base_url, std::string context,
                                                 std::string domain,
                                                 const HttpTransportOptions& options = {});

// Calls "{domain}.{method}" and answers the reply's result string. The call
// may change the store, so it is sent at most once: once it may have reached
// the store, only the store's JSON-RPC answer to it settles it; any other
// end says the outcome is unknown (RpcError::outcome_unknown) and nothing is
// sent again.
Expected<std::string, RpcError> rpc_call(const RpcTransport& transport, std::string_view method,
                                         const nlohmann::json& params);

// A call that only reads, so sending it a second time does no harm: a read
// whose exchange did not end in its answer (a connection that could not be
// opened or broke, one the store closed while idle, an answer to another
// call, or one its AnswerCheck finds out of step) goes again once, on a new
// connection. A read goes out at most twice, whatever ended its exchanges.
// The only kind rpc_read and rpc_call_each take.
class ReadCall {
  public:
    // "{record_word}.get", the read of one record by the "sid" of its params.
    static ReadCall get(std::string_view record_word) {
        return ReadCall(std::string(record_word) + ".get");
    }
    // "{record_word}.list", the sids of every record of the type.
    static ReadCall list(std::string_view record_word) {
        return ReadCall(std::string(record_word) + ".list");
    }

    const std::string& method() const { return method_; }

  private:
    explicit ReadCall(std::string method) : method_(std::move(method)) {}
    std::string method_;
};

// Whether the result a read was answered with holds what the read asked
// for, as only the caller can tell (the record reader reads whose record it
// is): none when it does, otherwise the failure the read ends with unless it
// goes again. Given the read's index in its batch (0 for a single read). It
// only gives a verdict; whether the read goes again is the transport's rule.
using AnswerCheck =
    std::function<std::optional<RpcError>(std::size_t index, std::string_view result)>;

// Calls "{domain}.{read.method()}" and answers the reply's result string,
// which `check` (when given) found in step with the read.
Expected<std::string, RpcError> rpc_read(const RpcTransport& transport, const ReadCall& read,
                                         const nlohmann::json& params,
                                         const AnswerCheck& check = {});

// Receives the answer of the i-th call of rpc_call_each.
using OnRpcResult = std::function<void(std::size_t, Expected<std::string, RpcError>)>;

// The params of the i-th call of rpc_call_each, asked for just before it is
// sent; none gives the call up unsent (a caller that needs no more answers),
// and its answer is a network error.
using ParamsAt = std::function<std::optional<nlohmann::json>(std::size_t)>;

// Calls "{domain}.{read.method()}" `count` times, with `params_at(i)` for the
// i-th call: the calls are issued in index order with at most `max_in_flight`
// unanswered at once (an HTTP transport overlaps them; others make them one
// after the other), and `on_result` gets each answer in index order on the
// calling thread, just as `count` rpc_read()s would give them, each result
// one `check` (when given) found in step with its read.
void rpc_call_each(const RpcTransport& transport, const ReadCall& read, std::size_t count,
                   const ParamsAt& params_at, std::size_t max_in_flight,
                   const OnRpcResult& on_result, const AnswerCheck& check = {});

// The standard reason phrase of an HTTP status, "<unknown status code>" otherwise.
std::string_view http_reason_phrase(unsigned status);

}  // namespace zorv
