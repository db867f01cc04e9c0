/*
 * Supplies RpcConnection's default way of reading, built on the virtual send() alone. send_reads()
 * runs a batch as single read() calls, one at a time, so a derived class gains overlap only by
 * overriding it.
 */
#include "store/rpc_connection.hpp"

#include "store/call_course.hpp"

namespace zorv {

Expected<nlohmann::json, RpcError> RpcConnection::read(const std::string& context,
                                                       const RpcRequest& request,
                                                       const AnswerCheck& check) const {
    auto exchange = [&] { return Exchanged{send(context, request, Resend::IfUnanswered)}; };
    return call_course(Resend::IfUnanswered, check, 0, exchange(),
                       [&](const Exchanged&) { return exchange(); });
}

void RpcConnection::send_reads(const ReadCall& /*read*/, const std::string& context,
                               std::size_t count, const BodyAt& body_at,
                               std::size_t /*max_in_flight*/, const OnReply& on_reply,
                               const AnswerCheck& check) const {
    for (std::size_t i = 0; i < count; ++i) {
        auto request = body_at(i);
        // A request that could not be written still answers for its index, and the batch goes on.
        if (!request) {
            on_reply(i, unexpected(std::move(request).error()));
            continue;
        }
        // Left empty when no check was given: a wrapper around an empty function would look set
        // and throw when called.
        AnswerCheck checked_at_i;
        if (check)
            checked_at_i = [&](std::size_t, std::string_view result) { return check(i, result); };
        on_reply(i, read(context, *request, checked_at_i));
    }
}

}  // namespace zorv
