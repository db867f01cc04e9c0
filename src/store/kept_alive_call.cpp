#include "store/kept_alive_call.hpp"

#include <optional>

#include "store/call_course.hpp"
#include "store/call_outcome.hpp"
#include "store/kept_alive_batch.hpp"
#include "store/kept_alive_reply.hpp"

namespace zorv {

Expected<nlohmann::json, RpcError> send_call_kept_alive(KeptAliveConnections& connections,
                                                        const std::string& endpoint,
                                                        const std::string& context,
                                                        const RpcRequest& request) {
    // One exchange, on a new connection when `fresh`.
    auto exchange = [&](bool fresh) {
        KeptAliveBatch batch(connections);
        std::optional<KeptAliveResult> ended =
            batch.start(0, batch.request_text(context, request.body), request, fresh);
        while (!ended)
            batch.wait([&](std::size_t, KeptAliveResult result) { ended = std::move(result); });
        return exchanged_of(std::move(*ended), endpoint, Resend::IfUnsent);
    };
    return call_course(Resend::IfUnsent, {}, 0, exchange(false), [&](const Exchanged&) {
        // The store closed the connection the call found idle: it has
        // likely closed the other idle ones too.
        connections.drop_closed_idle();
        return exchange(true);
    });
}

}  // namespace zorv
