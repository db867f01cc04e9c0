#pragma once
// The one place a record-store call goes again, whichever client made its
// exchanges and whatever ended them. Internal to the store library.
//
// Each client makes one exchange at a time and says how it ended; the course
// counts every send of the call (a batch's exchange handed on included),
// asks call_outcome's go_again, and makes the next exchange on a new
// connection when told so. A read's answer is also checked here with the
// record reader's AnswerCheck, whose verdict is taken as any other answer
// out of step: the check sends nothing itself.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/expected.hpp"
#include "store/call_outcome.hpp"
#include "store/resend.hpp"
#include "store/rpc_transport.hpp"

namespace zorv {

// One exchange of a call, as the client that made it ended it.
struct Exchanged {
    // call_outcome's answer of the exchange, or its failure.
    Expected<nlohmann::json, RpcError> answer;
    ExchangeEnding ending = ExchangeEnding::Settled;
    // A byte of the request went out on the connection.
    bool request_begun = true;
    // How many times the request went out in this exchange: libcurl sends a
    // request again on a new connection when a reused one breaks before any
    // byte of the answer; 0 when it was not sent at all.
    unsigned sends = 1;
};

// A read's answer holding another record than the one read, as `check`
// (may be empty) tells, is out of step with it, as another call's answer
// is: the exchange's ending becomes OutOfStep and its answer the check's
// error.
void check_answer(Exchanged& ended, const AnswerCheck& check, std::size_t index);

// The call's course from its first exchange, `first`, to its end: each
// exchange's sends are counted, and the call goes again as go_again says,
// through `next` (Exchanged(const Exchanged& previous), which makes the
// next exchange on a new connection, `previous` being why). Answers the
// last exchange's answer. `check` (a read's) is asked of every result the
// store gives the call, with `index`.
template <class Next>
Expected<nlohmann::json, RpcError> call_course(Resend resend, const AnswerCheck& check,
                                               std::size_t index, Exchanged first,
                                               const Next& next) {
    Exchanged ended = std::move(first);
    EndedExchange asked;
    asked.resend = resend;
    asked.sends = 0;
    for (;;) {
        if (resend == Resend::IfUnanswered) check_answer(ended, check, index);
        asked.ending = ended.ending;
        asked.request_begun = ended.request_begun;
        asked.sends += ended.sends;
        if (go_again(asked) == GoAgain::No) return std::move(ended.answer);
        ended = next(static_cast<const Exchanged&>(ended));
    }
}

}  // namespace zorv
