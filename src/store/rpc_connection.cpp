#include "store/rpc_connection.hpp"

namespace zorv {

Expected<nlohmann::json, RpcError> RpcConnection::send_again(const std::string& context,
                                                             const RpcRequest& request) const {
    return send(context, request, Resend::IfUnanswered);
}

void RpcConnection::send_reads(const ReadCall& /*read*/, const std::string& context,
                               std::size_t count, const BodyAt& body_at,
                               std::size_t /*max_in_flight*/, const OnReply& on_reply) const {
    for (std::size_t i = 0; i < count; ++i) {
        auto request = body_at(i);
        if (!request) {
            on_reply(i, unexpected(std::move(request).error()));
            continue;
        }
        on_reply(i, send(context, *request, Resend::IfUnanswered));
    }
}

}  // namespace zorv
