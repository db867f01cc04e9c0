#include "store/kept_alive_call.hpp"

#include <optional>

#include "store/call_outcome.hpp"
#include "store/kept_alive_batch.hpp"
#include "store/kept_alive_reply.hpp"

namespace zorv {

Expected<nlohmann::json, RpcError> send_call_kept_alive(KeptAliveConnections& connections,
                                                        const std::string& endpoint,
                                                        const std::string& context,
                                                        const RpcRequest& request) {
    KeptAliveBatch batch(connections, Resend::IfUnsent);
    std::optional<KeptAliveResult> ended =
        batch.start(0, batch.request_text(context, request.body), request);
    while (!ended)
        batch.wait([&](std::size_t, KeptAliveResult result) { ended = std::move(result); });

    CallEnd end;
    end.status = ended->status;
    end.request_sent = ended->request_sent;
    end.answer = answer_of(std::move(*ended), endpoint);
    return call_outcome(std::move(end), Resend::IfUnsent);
}

}  // namespace zorv
