#include "store/rpc_transport.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/debug_text.hpp"
#include "store/reply_body.hpp"
#include "store/rpc_connection.hpp"

namespace zorv {

namespace {

constexpr std::string_view kNoResult = "Response has no result field";
constexpr std::string_view kUnknownRpcError = "Unknown RPC error";

// What a JSON value is, for "invalid type: {}, expected a string".
std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case nlohmann::json::value_t::number_float: {
            double number = value.get<double>();
            return fmt::format("floating point `{}`", number);
        }
        case nlohmann::json::value_t::string:
            return fmt::format("string {}", value.dump());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "unknown value";
    }
}

// The code of an error member: a signed 64-bit integer cut to its low 32
// bits; anything else is -1.
std::int32_t rpc_error_code(const nlohmann::json& error) {
    std::int64_t code = -1;
    auto it = error.find("code");
    if (it != error.end()) {
        if (it->is_number_unsigned()) {
            auto value = it->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                code = static_cast<std::int64_t>(value);
        } else if (it->is_number_integer()) {
            code = it->get<std::int64_t>();
        }
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(code)));
}

RpcError rpc_error_from(const nlohmann::json& error) {
    if (!error.is_object() || error.empty()) {
        return RpcError::rpc(-1, std::string(kUnknownRpcError));
    }
    auto message = error.find("message");
    return RpcError::rpc(rpc_error_code(error), message != error.end() && message->is_string()
                                                    ? message->get<std::string>()
                                                    : std::string(kUnknownRpcError));
}

// The result text is moved out of the reply, which is spent.
Expected<std::string, RpcError> decode_reply(nlohmann::json& reply) {
    if (!reply.is_object() || reply.empty()) {
        return unexpected(RpcError::deserialization(std::string(kNoResult)));
    }
    // An error member wins over a result beside it, whatever its value.
    if (auto error = reply.find("error"); error != reply.end()) {
        return unexpected(rpc_error_from(*error));
    }
    auto result = reply.find("result");
    if (result == reply.end()) return unexpected(RpcError::deserialization(std::string(kNoResult)));
    if (!result->is_string()) {
        return unexpected(RpcError::deserialization(fmt::format(
            "invalid type: {}, expected {}", describe_json_value(*result), "a string")));
    }
    return std::move(result->get_ref<std::string&>());
}

}  // namespace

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
    transport.clock = options.clock != nullptr ? options.clock : &system_clock();
    return transport;
}

namespace {

// The request text of one call; object members are kept in bytewise key
// order, which is also the wire order.
Expected<std::string, RpcError> request_text(const RpcTransport& transport, std::string_view method,
                                             const nlohmann::json& params) {
    // Written member by member, as the JSON library would write the whole
    // object, without building it first.
    try {
        std::string text = R"({"id":")";
        text += std::to_string(transport.clock->unix_millis());
        text += R"(","jsonrpc":"2.0","method":)";
        text += nlohmann::json(fmt::format("{}.{}", transport.domain, method)).dump();
        text += R"(,"params":)";
        text += params.dump();
        if (transport.token) {
            text += R"(,"token":)";
            text += nlohmann::json(*transport.token).dump();
        }
        text += '}';
        return text;
    } catch (const nlohmann::json::exception& error) {
        return unexpected(RpcError::serialization(json_exception_message(error)));
    }
}

}  // namespace

namespace {

Expected<std::string, RpcError> call_with(const RpcTransport& transport, std::string_view method,
                                          const nlohmann::json& params, Resend resend) {
    auto body = request_text(transport, method, params);
    if (!body) return unexpected(std::move(body).error());
    if (!transport.connection) return unexpected(RpcError::network("transport has no connection"));
    auto reply = transport.connection->send(transport.context, *body, resend);
    if (!reply) return unexpected(reply.error());
    return decode_reply(*reply);
}

}  // namespace

Expected<std::string, RpcError> rpc_call(const RpcTransport& transport, std::string_view method,
                                         const nlohmann::json& params) {
    return call_with(transport, method, params, Resend::IfUnsent);
}

Expected<std::string, RpcError> rpc_read(const RpcTransport& transport, const ReadCall& read,
                                         const nlohmann::json& params) {
    return call_with(transport, read.method(), params, Resend::IfUnanswered);
}

void rpc_call_each(const RpcTransport& transport, const ReadCall& read, std::size_t count,
                   const ParamsAt& params_at, std::size_t max_in_flight,
                   const OnRpcResult& on_result) {
    auto body_at = [&](std::size_t i) -> Expected<std::string, RpcError> {
        auto params = params_at(i);
        if (!params) return unexpected(RpcError::network("not sent: the caller gave up the calls"));
        return request_text(transport, read.method(), *params);
    };
    if (!transport.connection) {
        for (std::size_t i = 0; i < count; ++i) {
            auto body = body_at(i);
            on_result(i, body ? unexpected(RpcError::network("transport has no connection"))
                              : unexpected(std::move(body).error()));
        }
        return;
    }
    transport.connection->send_reads(read, transport.context, count, body_at, max_in_flight,
                                     [&](std::size_t i, Expected<nlohmann::json, RpcError> reply) {
                                         if (!reply)
                                             return on_result(i,
                                                              unexpected(std::move(reply).error()));
                                         on_result(i, decode_reply(*reply));
                                     });
}

}  // namespace zorv
