#pragma once
// Whether a started application takes connections yet: its socket file is
// there from its bind, a moment before it listens, so a test that waits only
// for the file may connect into that moment and be refused.

#include <exception>
#include <string>

#include "server/http_client.hpp"

namespace zorv::testing {

// Whether the Unix socket at `path` takes connections.
inline bool socket_listening(const std::string& path) {
    try {
        HttpConnection::unix_socket(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zorv::testing
