#include "store/kept_alive_reads.hpp"

#include <fmt/format.h>

#include <deque>
#include <optional>

#include "store/call_outcome.hpp"
#include "store/kept_alive_batch.hpp"
#include "store/kept_alive_reply.hpp"
#include "store/services_log.hpp"

namespace zorv {

namespace {

struct Slot {
    RpcRequest request;  // kept for a second attempt through libcurl
    std::optional<Expected<nlohmann::json, RpcError>> reply;
};

}  // namespace

void send_reads_kept_alive(KeptAliveConnections& connections, const ReadCall& read,
                           const std::string& endpoint, const std::string& context,
                           std::size_t count, const RpcConnection::BodyAt& body_at,
                           std::size_t max_in_flight, const RpcConnection::OnReply& on_reply,
                           const SingleCall& single_call) {
    KeptAliveBatch batch(connections, Resend::IfUnanswered);
    // Replies that came early wait for the ones before them; this bounds how
    // many may wait.
    const std::size_t window = max_in_flight * 4;
    std::deque<Slot> slots;  // from index `delivered` on
    std::size_t issued = 0;
    std::size_t delivered = 0;
    // The answer of an ended exchange, or the read made again as a single
    // call when the batch was told so as the exchange ended.
    auto answer_or_again = [&](std::size_t index, const RpcRequest& request,
                               KeptAliveResult result) -> Expected<nlohmann::json, RpcError> {
        if (!result.as_single_call) return answer_of(std::move(result), endpoint);
        const std::string why = result.end == KeptAliveResult::End::Failed
                                    ? describe_failure(result)
                                    : rpc_error_text(result.reply.answer.error());
        log_services_event(spdlog::level::debug,
                           fmt::format("{} #{} to {}: {}; sent again as a single call",
                                       read.method(), index, endpoint, why));
        return single_call(request);
    };
    auto on_end = [&](std::size_t index, KeptAliveResult result) {
        Slot& slot = slots[index - delivered];
        slot.reply = answer_or_again(index, slot.request, std::move(result));
        slot.request = RpcRequest{};
    };
    while (delivered < count) {
        while (issued < count && batch.in_flight() < max_in_flight && issued - delivered < window) {
            Slot& slot = slots.emplace_back();
            std::size_t index = issued++;
            auto request = body_at(index);
            if (!request) {
                slot.reply = unexpected(std::move(request).error());
            } else if (auto ended = batch.start(index, batch.request_text(context, request->body),
                                                *request)) {
                slot.reply = answer_or_again(index, *request, std::move(*ended));
            } else {
                slot.request = std::move(*request);
            }
        }
        while (!slots.empty() && slots.front().reply) {
            Slot slot = std::move(slots.front());
            slots.pop_front();
            on_reply(delivered++, std::move(*slot.reply));
        }
        if (delivered == count || batch.in_flight() == 0) continue;
        batch.wait(on_end);
    }
}

}  // namespace zorv
