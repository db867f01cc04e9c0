#pragma once
// This process's TCP sockets to a loopback port, as the system lists them,
// for tests that wait on a connection's state rather than on time.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv::testing {

// The sockets of this process's network namespace connected to `port` on
// 127.0.0.1 in the TCP state `state` ("01" established, "08" CLOSE-WAIT:
// the peer has closed its end).
std::size_t loopback_sockets_to(std::uint16_t port, std::string_view state);

}  // namespace zorv::testing
