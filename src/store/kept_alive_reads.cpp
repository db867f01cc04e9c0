#include "store/kept_alive_reads.hpp"

#include <deque>
#include <optional>

#include "store/kept_alive_batch.hpp"
#include "store/kept_alive_reply.hpp"

namespace zorv {

namespace {

struct Slot {
    RpcRequest request;  // kept for a second attempt through libcurl
    std::optional<Expected<nlohmann::json, RpcError>> reply;
};

}  // namespace

void send_reads_kept_alive(KeptAliveConnections& connections, const std::string& endpoint,
                           const std::string& context, std::size_t count,
                           const RpcConnection::BodyAt& body_at, std::size_t max_in_flight,
                           const RpcConnection::OnReply& on_reply, const GoOn& go_on) {
    KeptAliveBatch batch(connections);
    // Replies that came early wait for the ones before them; this bounds how
    // many may wait.
    const std::size_t window = max_in_flight * 4;
    std::deque<Slot> slots;  // from index `delivered` on
    std::size_t issued = 0;
    std::size_t delivered = 0;
    // Every ended exchange, one that could not even start included, goes on
    // to the read's course, which says whether it goes again.
    auto answer = [&](std::size_t index, const RpcRequest& request, KeptAliveResult result) {
        return go_on(index, request,
                     exchanged_of(std::move(result), endpoint, Resend::IfUnanswered));
    };
    auto on_end = [&](std::size_t index, KeptAliveResult result) {
        Slot& slot = slots[index - delivered];
        slot.reply = answer(index, slot.request, std::move(result));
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
                slot.reply = answer(index, *request, std::move(*ended));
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
