/*
 * Builds the logger's default settings around a log directory below the user's home. The home is
 * looked up afresh on each call, first in the environment and then in the user database, so a
 * process started without HOME still gets a path.
 */
#include "core/logging/logger_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zorv {
namespace {

std::string user_database_home() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // The entry did not fit: double the buffer and ask again, 16384 becoming 32768 and so on
        // until it holds 1 MiB.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
        // pw_dir points into buffer, so the text is copied into the returned string before the
        // buffer goes.
        return found->pw_dir;
    }
}

}  // namespace

std::string home_directory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (std::string home = user_database_home(); !home.empty()) return home;
    return "/tmp";
}

std::filesystem::path log_dir_under(std::string_view home) {
    return std::filesystem::path(home) / "zorv" / "var" / "logs";
}

LoggerConfig logger_default_config() {
    LoggerConfig config;
    config.log_dir = log_dir_under(home_directory());
    return config;
}

}  // namespace zorv
