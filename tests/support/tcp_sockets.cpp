/*
 * Counts the rows of the kernel's TCP table whose peer address and state match, comparing both as
 * the hexadecimal text the table prints.
 */
#include "support/tcp_sockets.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zorv::testing {

std::size_t loopback_sockets_to(std::uint16_t port, std::string_view state) {
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::size_t count = 0;
    const std::string remote = fmt::format("0100007F:{:04X}", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, listed_state;
        fields >> slot >> local >> peer >> listed_state;
        count += peer == remote && listed_state == state;
    }
    return count;
}

}  // namespace zorv::testing
