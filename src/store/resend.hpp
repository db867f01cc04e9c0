#pragma once
// Whether a record-store call may be sent a second time when the exchange it
// went out on fails before its answer. Internal to the store library.

namespace zorv {

enum class Resend {
    // A read, which changes nothing: a kept-alive connection that broke
    // before any byte of the answer is taken for one the store had closed,
    // and the call goes again on a new connection.
    IfUnanswered,
    // A call that may change the store: sent again only when no byte of it
    // left this process. Once it may have reached the store, a lost answer
    // is an unknown outcome (RpcError::outcome_unknown), never a second call.
    IfUnsent,
};

}  // namespace zorv
