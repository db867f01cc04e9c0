#pragma once
// Overlapping reads over plain http on the record store's kept-alive
// connections. Internal to the store library.

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "core/expected.hpp"
#include "store/call_course.hpp"
#include "store/kept_alive_connections.hpp"
#include "store/rpc_connection.hpp"

namespace zorv {

// The rest of a read's course (call_course) once its exchange in the batch
// ended as `ended`, however early: it ends there, or goes again as a single
// call through libcurl, so that its failure reads exactly as a single
// call's would.
using GoOn = std::function<Expected<nlohmann::json, RpcError>(
    std::size_t index, const RpcRequest& request, Exchanged ended)>;

// RpcConnection::send_reads over `connections`: the same issue order, bound
// and reply order. `endpoint` is the URL the texts of failures name. Only
// reads come here, since every read's ended exchange goes on through
// `go_on`, which may send it a second time.
void send_reads_kept_alive(KeptAliveConnections& connections, const std::string& endpoint,
                           const std::string& context, std::size_t count,
                           const RpcConnection::BodyAt& body_at, std::size_t max_in_flight,
                           const RpcConnection::OnReply& on_reply, const GoOn& go_on);

}  // namespace zorv
