#pragma once
// Overlapping reads over plain http on the record store's kept-alive
// connections. Internal to the store library.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/expected.hpp"
#include "store/kept_alive_connections.hpp"
#include "store/rpc_connection.hpp"

namespace zorv {

// One call through libcurl, the way a read goes again when call_outcome's
// go_again says GoAgain::AsSingleCall after its kept-alive exchange, so that
// its failure reads exactly as a single call's would. It is the read going
// again: on a new connection, and not again.
using SingleCall = std::function<Expected<nlohmann::json, RpcError>(const RpcRequest& request)>;

// RpcConnection::send_reads over `connections`: the same issue order, bound
// and reply order. `endpoint` is the URL the texts of failures name. Only
// reads come here, since a read whose exchange fails is sent a second time
// through `single_call`.
void send_reads_kept_alive(KeptAliveConnections& connections, const ReadCall& read,
                           const std::string& endpoint, const std::string& context,
                           std::size_t count, const RpcConnection::BodyAt& body_at,
                           std::size_t max_in_flight, const RpcConnection::OnReply& on_reply,
                           const SingleCall& single_call);

}  // namespace zorv
