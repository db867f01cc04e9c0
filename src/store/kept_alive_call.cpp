#include "store/kept_alive_call.hpp"

#include <optional>

#include "store/kept_alive_batch.hpp"
#include "store/kept_alive_reply.hpp"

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

    auto answer = answer_of(*ended, endpoint);
    // Once the whole call went out, only an answer says what became of it:
    // a broken connection, the time limit or a gateway's failure do not.
    using End = KeptAliveResult::End;
    const bool no_word_from_store =
        ended->end == End::TimedOut || ended->end == End::Failed ||
        (ended->end == End::BadStatus && is_gateway_failure(ended->status));
    if (!answer && ended->request_sent && no_word_from_store) answer.error().outcome_unknown = true;
    return answer;
}

}  // namespace zorv
