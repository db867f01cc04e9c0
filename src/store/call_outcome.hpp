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
#include "store/rpc_transport.hpp"

namespace zorv {

// The JSON-RPC id of a request text as rpc_transport writes it (the id is
// its first member); empty for any other text, which no reply then answers.
std::string_view call_id_of(std::string_view request_body);

// A whole 2xx reply's body read as the answer to the call `call_id`.
struct CallReply {
    // The answer: an object with the call's id (or a null id beside an
    // error, the store could not read the call) and an error member or a
    // string result. Otherwise why the reply is none, as a Deserialization
    // error ("Response has no result field", "Failed to parse response: ...").
    Expected<nlohmann::json, RpcError> answer;
    // The reply is another call's (its id is not this call's): the exchange
    // is out of step, so its connection is not used again and a read goes
    // again on a new one.
    bool other_call = false;
};

// Reads `body` once, with the quick reader of reply_body where it can.
CallReply read_call_reply(std::string_view body, std::string_view call_id);

// The result text of a reply, moved out of it (the reply is spent): an error
// member (whatever its value, and whatever result stands beside it) is the
// store's RpcError; a reply without a string result is a Deserialization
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
