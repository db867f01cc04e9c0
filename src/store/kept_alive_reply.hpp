#pragma once
// What an ended exchange of the kept-alive client answers: the parsed reply,
// or the error a libcurl call that ended the same way would give, so that
// callers read both clients' failures alike. Internal to the store library.

#include <nlohmann/json.hpp>
#include <string>

#include "core/expected.hpp"
#include "store/call_course.hpp"
#include "store/kept_alive_batch.hpp"
#include "store/rpc_transport.hpp"

namespace zorv {

// "send failed with errno 32: Broken pipe (os error 32)": the failed step of
// a Failed result.
std::string describe_failure(const KeptAliveResult& failed);

// The answer of a Reply (read_call_reply's, moved out); a network error for
// a BadStatus, a time-out for TimedOut and a network error naming the failed
// step for Failed, each text naming `endpoint` as libcurl's does.
Expected<nlohmann::json, RpcError> answer_of(KeptAliveResult&& ended, const std::string& endpoint);

// The ended exchange as call_course takes it: answer_of's answer as
// call_outcome reads it for a call sent as `resend` says, and how it ended.
Exchanged exchanged_of(KeptAliveResult&& ended, const std::string& endpoint, Resend resend);

}  // namespace zorv
