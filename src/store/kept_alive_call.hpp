#pragma once
// One call that may change the record store, over plain http on the kept-alive
// connections, sent at most once. Internal to the store library.

#include <nlohmann/json.hpp>
#include <string>

#include "core/expected.hpp"
#include "store/kept_alive_connections.hpp"
#include "store/rpc_connection.hpp"

namespace zorv {

// Sends `request` on an idle connection checked just before, or a new one, and
// answers the parsed reply. It goes again on a new connection only when no
// byte of it was sent; once the whole request went out, only the store's
// answer settles it (call_outcome): any other end is an RpcError with
// `outcome_unknown`. `endpoint` is the URL the texts of failures name.
Expected<nlohmann::json, RpcError> send_call_kept_alive(KeptAliveConnections& connections,
                                                        const std::string& endpoint,
                                                        const std::string& context,
                                                        const RpcRequest& request);

}  // namespace zorv
