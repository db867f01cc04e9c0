/*
 * Works out the socket's path from the environment, adding a slash between parts only where one is
 * needed.
 */
#include "server/socket_path.hpp"

namespace zorv {

std::string join_path(std::string left, std::string_view right) {
    if (!left.empty() && left.back() != '/') left += '/';
    left += right;
    return left;
}

std::optional<std::string> socket_path(const EnvLookup& env) {
    std::string dir;
    if (auto value = env(kEnvSocketDir)) {
        dir = *value;
    } else if (auto home = env("HOME")) {
        dir = *home + "/zorv/var/sockets";
    } else {
        return std::nullopt;
    }
    // An empty directory gives the relative path "zorv_biz/ui.sock", as join_path adds no leading
    // slash.
    return join_path(join_path(std::move(dir), "zorv_biz"), "ui.sock");
}

}  // namespace zorv
