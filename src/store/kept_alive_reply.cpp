/*
 * Turns an ended exchange into what the read's course needs. The result passes through answer_of,
 * which makes it a reply or an error text, and exchanged_of then gives that answer to call_outcome
 * along with the status and the sent flag.
 */
#include "store/kept_alive_reply.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/app_error.hpp"

namespace zorv {

std::string describe_failure(const KeptAliveResult& failed) {
    // An os_error of 0 leaves no errno to explain, so the text is the step alone, as in "send
    // failed".
    if (failed.os_error == 0) return fmt::format("{} failed", failed.failed_step);
    return fmt::format("{} failed with errno {}: {}", failed.failed_step, failed.os_error,
                       os_error_text(std::error_code(failed.os_error, std::system_category())));
}

Expected<nlohmann::json, RpcError> answer_of(KeptAliveResult&& ended, const std::string& endpoint) {
    using End = KeptAliveResult::End;
    switch (ended.end) {
        case End::Reply:
            return std::move(ended.reply.answer);
        case End::BadStatus:
            return unexpected(RpcError::network(
                fmt::format("HTTP error: {} {}", ended.status, http_reason_phrase(ended.status))));
        case End::TimedOut:
            return unexpected(RpcError::timeout(fmt::format(
                "request to {} failed: Operation timed out after {} milliseconds with {} bytes "
                "received",
                endpoint, ended.elapsed_ms, ended.bytes_received)));
        case End::Failed:
            break;
    }
    return unexpected(RpcError::network(
        fmt::format("request to {} failed: {}", endpoint, describe_failure(ended))));
}

Exchanged exchanged_of(KeptAliveResult&& ended, const std::string& endpoint, Resend resend) {
    Exchanged exchanged;
    exchanged.ending = ended.ending;
    exchanged.request_begun = ended.request_begun;
    // One exchange counts as at most one send.
    exchanged.sends = ended.request_begun ? 1 : 0;
    CallEnd end;
    // The status and the flag are read before ended is moved into answer_of, whose Reply case
    // takes the answer out of it.
    end.status = ended.status;
    end.request_sent = ended.request_sent;
    end.answer = answer_of(std::move(ended), endpoint);
    exchanged.answer = call_outcome(std::move(end), resend);
    return exchanged;
}

}  // namespace zorv
