#pragma once
// What a record-store call came to, read the same way by both HTTP clients
// (libcurl and the kept-alive client): which reply is the call's answer, and
// when a call that may change the store is settled. Internal to the store
// library.
//
// A call that may change the store (Resend::IfUnsent) whose whole request
// went out is settled only by the store's JSON-RPC answer to it: kept on a
// result, failed on an error (whose code says what became of the write).
// Every other end leaves its outcome unknown (RpcError::outcome_unknown): a
// broken connection, the time limit, any status outside 2xx but a 4xx
// (refused before the store ran it), a 2xx reply that is no answer to this
// call. A read is never unknown: it changes nothing.

#include <nlohmann/json.hpp>
#include <string_view>

#include "core/expected.hpp"
#include "store/resend.hpp"
#include "store/rpc_connection.hpp"
#include "store/rpc_transport.hpp"

namespace zorv {

// A whole 2xx reply's body read as the answer to the call `request`.
struct CallReply {
    // The answer: an object with the call's id (or a null id beside an
    // error, the store could not read the call) and an error member or a
    // string result. Otherwise why the reply is none, as a Deserialization
    // error ("Response has no result field", "Failed to parse response: ...").
    Expected<nlohmann::json, RpcError> answer;
    // The exchange is out of step with its call: the reply is another
    // call's (its id is not this call's). See the rules below.
    bool out_of_step = false;
};

// Reads `body` once, with the quick reader of reply_body where it can, and
// checks it against the call's id. What a result holds is not read here.
CallReply read_call_reply(std::string_view body, const RpcRequest& request);

// The one rule on how an exchange goes on, for every path of both clients.
// A connection out of step (an answer to another call, a second answer, or
// bytes nobody asked for) is closed and never used again; whoever holds it
// asks keeps_connection() before keeping it.
bool keeps_connection(const CallReply& reply);

// How one exchange of a call ended, as far as sending the call again goes.
enum class ExchangeEnding {
    // Nothing to try again: the call's answer, a status, the time limit,
    // or a failure of libcurl's (which has tried what it tries itself).
    Settled,
    // The answer is out of step with the call: another call's (its id is not
    // this call's, read_call_reply's out_of_step), followed by bytes nobody
    // asked for, or, for a read, holding another record than the one read
    // (the record reader's check, AnswerCheck).
    OutOfStep,
    // A reused kept-alive connection ended before any byte of the reply:
    // the store had closed it while it was idle.
    ClosedWhileIdle,
    // The kept-alive client could open no connection, or it broke otherwise.
    Failed,
};

// What going again is decided on, each client giving what it saw. The
// defaults are those that never send a call twice: a call that may change
// the store, whose request has begun to go out.
struct EndedExchange {
    ExchangeEnding ending = ExchangeEnding::Settled;
    // Resend::IfUnsent: the call may change the store.
    Resend resend = Resend::IfUnsent;
    // A byte of the request went out on the connection (asked of a reused
    // connection closed while idle).
    bool request_begun = true;
    // How many times the call went out so far, this exchange's included
    // (libcurl may have sent it twice in one exchange).
    unsigned sends = 1;
};

enum class GoAgain {
    No,               // the exchange's end is the call's (call_outcome)
    OnNewConnection,  // sent again on a connection opened for it
};

// Whether a call goes again, asked by the one place that sends a call again
// (store/call_course) each time an exchange of it ends, whichever client
// made the exchange:
// - a read goes again on a new connection whatever ended its exchange (out
//   of step, closed while idle, a connection that could not be opened or
//   broke) until it has gone out twice: a read goes out at most twice;
// - a call that may change the store goes again only when a reused
//   connection the store had closed while idle took no byte of it, and only
//   once; once a byte of it went out, its outcome is the one call_outcome()
//   gives.
GoAgain go_again(const EndedExchange& ended);

// The ending of an exchange whose whole reply was read: out of step, or
// settled by it.
ExchangeEnding ending_of(const CallReply& reply);

// The result text of a reply, moved out of it (the reply is spent): an error
// member (whatever its value, and whatever result stands beside it) is the
// store's RpcError (answers_no_call when the reply's id is null); a reply
// without a string result is a Deserialization
// error ("Response has no result field", "invalid type: integer `5`,
// expected a string").
Expected<std::string, RpcError> take_result(nlohmann::json& reply);

// How the exchange of one call ended, as either client saw it.
struct CallEnd {
    // The call's answer (read_call_reply's), or the transport's failure: no
    // whole reply, the time limit, a status outside 2xx, or a 2xx reply that
    // is no answer to the call.
    Expected<nlohmann::json, RpcError> answer;
    // The reply's HTTP status; 0 when no status line came.
    unsigned status = 0;
    // Every byte of the request went out, so the store may have it whole.
    bool request_sent = false;
};

// The one rule above: the answer, or the failure, marked outcome_unknown
// when a call that may change the store went out whole and no answer of the
// store's settled it.
Expected<nlohmann::json, RpcError> call_outcome(CallEnd ended, Resend resend);

}  // namespace zorv
