/*
 * Turns a call into JSON-RPC request text, hands it to the transport's connection and reduces the
 * parsed reply to a result string or an RpcError. Single calls and batches share request_of() on
 * the way out and result_of() on the way back; they differ in the connection method they use,
 * which decides how a failed exchange is treated. A transport has to come from build_transport()
 * or be given a connection by hand, since a default-built one has none and its calls answer an
 * error.
 */
#include "store/rpc_transport.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/debug_text.hpp"
#include "store/call_id.hpp"
#include "store/call_outcome.hpp"
#include "store/reply_body.hpp"
#include "store/rpc_connection.hpp"

namespace zorv {

// The flags timed_out, outcome_unknown and answers_no_call leave no trace in this text, so a
// caller that acts on them must look at the fields.
std::string rpc_error_text(const RpcError& error) {
    switch (error.kind) {
        case RpcError::Kind::Network:
            return "Network error: " + error.text;
        case RpcError::Kind::Http:
            return fmt::format("HTTP {}: {}", error.status, error.text);
        case RpcError::Kind::Serialization:
            return "Serialization error: " + error.text;
        case RpcError::Kind::Deserialization:
            return "Deserialization error: " + error.text;
        case RpcError::Kind::Rpc:
            return fmt::format("RPC error [{}]: {}", error.code, error.text);
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new Kind gets no case.
    return error.text;
}

std::string rpc_error_debug(const RpcError& error) {
    switch (error.kind) {
        case RpcError::Kind::Network:
            return fmt::format("Network({})", debug_quoted(error.text));
        case RpcError::Kind::Http:
            return fmt::format("Http({}, {})", error.status, debug_quoted(error.text));
        case RpcError::Kind::Serialization:
            return fmt::format("Serialization({})", debug_quoted(error.text));
        case RpcError::Kind::Deserialization:
            return fmt::format("Deserialization({})", debug_quoted(error.text));
        case RpcError::Kind::Rpc:
            return fmt::format("Rpc({}, {})", error.code, debug_quoted(error.text));
    }
    return debug_quoted(error.text);
}

Expected<RpcTransport, RpcError> build_transport(std::string_view base_url, std::string context,
                                                 std::string domain,
                                                 const HttpTransportOptions& options) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    auto connection = make_http_connection(fmt::format("{}/zorv_vadu_{}/rpc", base_url, domain),
                                           options.total_timeout);
    if (!connection) return unexpected(connection.error());
    RpcTransport transport;
    transport.domain = std::move(domain);
    transport.context = std::move(context);
    transport.connection = std::move(*connection);
    if (options.wrap_connection)
        transport.connection = options.wrap_connection(std::move(transport.connection));
    // A null clock falls back to the system clock, so request_of() can dereference the pointer
    // unchecked. Only the pointer is kept: a caller's own clock must outlive the transport and its
    // copies.
    transport.clock = options.clock != nullptr ? options.clock : &system_clock();
    return transport;
}

namespace {

// The request of one call; object members are kept in bytewise key order,
// which is also the wire order.
Expected<RpcRequest, RpcError> request_of(const RpcTransport& transport, std::string_view method,
                                          const nlohmann::json& params) {
    // Written member by member, as the JSON library would write the whole
    // object, without building it first.
    try {
        RpcRequest request;
        request.id = next_call_id(*transport.clock);
        std::string& text = request.body;
        // With id 7, domain "projects", method "item.get" and no token the text becomes
        // {"id":"7","jsonrpc":"2.0","method":"projects.item.get","params":{...}}. The id travels
        // as a JSON string, though RpcRequest holds it as a number.
        text = R"({"id":")";
        text += std::to_string(request.id);
        text += R"(","jsonrpc":"2.0","method":)";
        // Passing through a JSON value adds the quotes and escapes whatever the name contains.
        text += nlohmann::json(fmt::format("{}.{}", transport.domain, method)).dump();
        text += R"(,"params":)";
        text += params.dump();
        // The optional member comes last and brings its own comma, so leaving it out keeps the
        // text valid. A token that is set but empty is still written, as "".
        if (transport.token) {
            text += R"(,"token":)";
            text += nlohmann::json(*transport.token).dump();
        }
        text += '}';
        return request;
    } catch (const nlohmann::json::exception& error) {
        // dump() throws on a string that is not valid UTF-8, so bad text in the params, method or
        // token ends here as a Serialization error and nothing is sent.
        return unexpected(RpcError::serialization(json_exception_message(error)));
    }
}

// The result of a reply, or the call's failure.
Expected<std::string, RpcError> result_of(Expected<nlohmann::json, RpcError> reply) {
    if (!reply) return unexpected(std::move(reply).error());
    return take_result(*reply);
}

}  // namespace

Expected<std::string, RpcError> rpc_call(const RpcTransport& transport, std::string_view method,
                                         const nlohmann::json& params) {
    auto request = request_of(transport, method, params);
    if (!request) return unexpected(std::move(request).error());
    // Checked after the request is written, so params that cannot be serialized give their own
    // error even without a connection.
    if (!transport.connection) return unexpected(RpcError::network("transport has no connection"));
    return result_of(transport.connection->send(transport.context, *request, Resend::IfUnsent));
}

Expected<std::string, RpcError> rpc_read(const RpcTransport& transport, const ReadCall& read,
                                         const nlohmann::json& params, const AnswerCheck& check) {
    auto request = request_of(transport, read.method(), params);
    if (!request) return unexpected(std::move(request).error());
    if (!transport.connection) return unexpected(RpcError::network("transport has no connection"));
    return result_of(transport.connection->read(transport.context, *request, check));
}

void rpc_call_each(const RpcTransport& transport, const ReadCall& read, std::size_t count,
                   const ParamsAt& params_at, std::size_t max_in_flight,
                   const OnRpcResult& on_result, const AnswerCheck& check) {
    // Captures the arguments by reference, so it may be used only until rpc_call_each() returns; a
    // connection must not keep it.
    auto body_at = [&](std::size_t i) -> Expected<RpcRequest, RpcError> {
        auto params = params_at(i);
        if (!params) return unexpected(RpcError::network("not sent: the caller gave up the calls"));
        return request_of(transport, read.method(), *params);
    };
    if (!transport.connection) {
        for (std::size_t i = 0; i < count; ++i) {
            // Each request is still asked for and written, so a call given up by the caller or one
            // that cannot be serialized reports its own error, as it would with a connection.
            auto body = body_at(i);
            on_result(i, body ? unexpected(RpcError::network("transport has no connection"))
                              : unexpected(std::move(body).error()));
        }
        return;
    }
    // Errors from body_at come back through send_reads() as replies, and result_of() passes them
    // on unchanged.
    transport.connection->send_reads(
        read, transport.context, count, body_at, max_in_flight,
        [&](std::size_t i, Expected<nlohmann::json, RpcError> reply) {
            on_result(i, result_of(std::move(reply)));
        },
        check);
}

}  // namespace zorv
