#pragma once
// A record-store transport that speaks HTTP/1.1 over a Unix-domain socket:
// one connection a call, no time-out and no X-Zorv-Context header.

#include <string>

#include "store/rpc_transport.hpp"

namespace zorv::testing {

RpcTransport unix_socket_transport(std::string socket_path, std::string request_path,
                                   std::string context, std::string domain);

}  // namespace zorv::testing
