#pragma once
// Where the server listens: "<socket dir>/zorv_biz/ui.sock".

#include <optional>
#include <string>

#include "server/settings.hpp"

namespace zorv {

// ZORV_SOCKET_DIR when set (even empty or relative), else
// "$HOME/zorv/var/sockets"; nullopt when neither is set.
std::optional<std::string> socket_path(const EnvLookup& env);

// Joins with "/" unless the left side is empty or already ends in "/".
std::string join_path(std::string left, std::string_view right);

// A Unix socket path must be shorter than this many bytes.
inline constexpr std::size_t kMaxSocketPath = 108;

}  // namespace zorv
