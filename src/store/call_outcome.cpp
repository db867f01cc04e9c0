#include "store/call_outcome.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iterator>
#include <limits>
#include <optional>

#include "store/reply_body.hpp"

namespace zorv {

namespace {

constexpr std::string_view kNoResult = "Response has no result field";
constexpr std::string_view kUnknownRpcError = "Unknown RPC error";
// Enough of a reply's id for the log to show which call it answered.
constexpr std::size_t kShownIdBytes = 40;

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

// The code of an error member: a whole number within 32 bits. Anything else
// (none, a text, a fraction, a number outside 32 bits) is no code, -1, which
// says nothing of the call: a number is never cut to one that would.
std::int32_t rpc_error_code(const nlohmann::json& error) {
    constexpr std::int32_t kNoCode = -1;
    using Limits = std::numeric_limits<std::int32_t>;
    auto it = error.find("code");
    if (it == error.end()) return kNoCode;
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        return value <= static_cast<std::uint64_t>(Limits::max()) ? static_cast<std::int32_t>(value)
                                                                  : kNoCode;
    }
    if (it->is_number_integer()) {
        auto value = it->get<std::int64_t>();
        return value >= Limits::min() && value <= Limits::max() ? static_cast<std::int32_t>(value)
                                                                : kNoCode;
    }
    return kNoCode;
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

// Why a reply object without an error member is no answer: no result, or a
// result that is not a string.
std::optional<RpcError> result_fault(const nlohmann::json& reply) {
    auto result = reply.find("result");
    if (result == reply.end()) return RpcError::deserialization(std::string(kNoResult));
    if (result->is_string()) return std::nullopt;
    return RpcError::deserialization(
        fmt::format("invalid type: {}, expected {}", describe_json_value(*result), "a string"));
}

std::string shown_id(const nlohmann::json& reply) {
    auto id = reply.find("id");
    if (id == reply.end()) return "none";
    std::string text = id->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kShownIdBytes) text = text.substr(0, kShownIdBytes) + "...";
    return text;
}

// The call's id, as the store echoes it: a string of its decimal digits.
bool names_call(const nlohmann::json& id, std::uint64_t call_id) {
    if (!id.is_string()) return false;
    const std::string& text = id.get_ref<const std::string&>();
    char digits[24];
    auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), call_id);
    return error == std::errc() && text == std::string_view(digits, end - digits);
}

bool answers(const nlohmann::json& reply, std::uint64_t call_id) {
    auto id = reply.find("id");
    if (id == reply.end()) return false;
    // JSON-RPC's answer to a call whose id the server could not read.
    if (id->is_null()) return reply.contains("error");
    return names_call(*id, call_id);
}

bool is_refusal(unsigned status) {
    return status >= 400 && status < 500;
}

}  // namespace

CallReply read_call_reply(std::string_view body, const RpcRequest& request) {
    auto parsed = parse_reply_body(body);
    if (!parsed) return {std::move(parsed), false};
    const nlohmann::json& reply = *parsed;
    if (!reply.is_object() || reply.empty())
        return {unexpected(RpcError::deserialization(std::string(kNoResult))), false};
    if (!answers(reply, request.id)) {
        return {unexpected(RpcError::deserialization(fmt::format(
                    "Response id {} is not the call's \"{}\"", shown_id(reply), request.id))),
                true};
    }
    if (reply.contains("error")) return {std::move(parsed), false};
    if (auto fault = result_fault(reply)) return {unexpected(std::move(*fault)), false};
    return {std::move(parsed), false};
}

bool keeps_connection(const CallReply& reply) {
    return !reply.out_of_step;
}

GoAgain go_again(const EndedExchange& ended) {
    // A read goes out at most twice, a call that may change the store at
    // most twice and only when no byte of its first went out.
    constexpr unsigned kMostSends = 2;
    if (ended.ending == ExchangeEnding::Settled || ended.sends >= kMostSends) return GoAgain::No;
    if (ended.resend == Resend::IfUnanswered) return GoAgain::OnNewConnection;
    return ended.ending == ExchangeEnding::ClosedWhileIdle && !ended.request_begun
               ? GoAgain::OnNewConnection
               : GoAgain::No;
}

ExchangeEnding ending_of(const CallReply& reply) {
    return reply.out_of_step ? ExchangeEnding::OutOfStep : ExchangeEnding::Settled;
}

Expected<std::string, RpcError> take_result(nlohmann::json& reply) {
    if (!reply.is_object() || reply.empty()) {
        return unexpected(RpcError::deserialization(std::string(kNoResult)));
    }
    // An error member wins over a result beside it, whatever its value.
    if (auto error = reply.find("error"); error != reply.end()) {
        RpcError failed = rpc_error_from(*error);
        auto id = reply.find("id");
        failed.answers_no_call = id != reply.end() && id->is_null();
        return unexpected(std::move(failed));
    }
    if (auto fault = result_fault(reply)) return unexpected(std::move(*fault));
    return std::move(reply.find("result")->get_ref<std::string&>());
}

Expected<nlohmann::json, RpcError> call_outcome(CallEnd ended, Resend resend) {
    if (ended.answer) return std::move(ended.answer);
    if (resend == Resend::IfUnsent && ended.request_sent && !is_refusal(ended.status))
        ended.answer.error().outcome_unknown = true;
    return std::move(ended.answer);
}

}  // namespace zorv
