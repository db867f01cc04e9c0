#include "store/kept_alive_call.hpp"

#include <fmt/format.h>

#include <optional>

#include "store/kept_alive_batch.hpp"
#include "store/reply_body.hpp"

namespace zorv {

bool is_gateway_failure(unsigned status) {
    return status == 502 || status == 504;
}

Expected<nlohmann::json, RpcError> send_call_kept_alive(KeptAliveConnections& connections,
                                                        const std::string& endpoint,
                                                        const std::string& context,
                                                        const std::string& body) {
    KeptAliveBatch batch(connections, Resend::IfUnsent);
    std::optional<KeptAliveResult> ended = batch.start(0, batch.request_text(context, body));
    while (!ended)
        batch.wait([&](std::size_t, KeptAliveResult result) { ended = std::move(result); });

    const KeptAliveResult& result = *ended;
    using End = KeptAliveResult::End;
    switch (result.end) {
        case End::Reply:
            return parse_reply_body(result.body);
        case End::BadStatus: {
            std::string text =
                fmt::format("HTTP error: {} {}", result.status, http_reason_phrase(result.status));
            if (result.request_sent && is_gateway_failure(result.status))
                return unexpected(RpcError::unknown_outcome(std::move(text), false));
            return unexpected(RpcError::network(std::move(text)));
        }
        case End::TimedOut: {
            std::string text = fmt::format(
                "request to {} failed: Operation timed out after {} milliseconds with {} bytes "
                "received",
                endpoint, result.elapsed_ms, result.bytes_received);
            if (result.request_sent)
                return unexpected(RpcError::unknown_outcome(std::move(text), true));
            return unexpected(RpcError::timeout(std::move(text)));
        }
        case End::Failed:
            break;
    }
    std::string text = fmt::format("request to {} failed: {}", endpoint, describe_failure(result));
    if (result.request_sent) return unexpected(RpcError::unknown_outcome(std::move(text), false));
    return unexpected(RpcError::network(std::move(text)));
}

}  // namespace zorv
