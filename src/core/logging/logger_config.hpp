#pragma once
// Settings of the file logger and its writer thread, and where the logs live.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// Sizes in bytes, times in whole seconds unless the name says otherwise.
struct LoggerConfig {
    std::filesystem::path log_dir;
    // Tokens added per second to each source's bucket; rate limiting is on
    // only when present and not 0.
    std::optional<std::uint32_t> rate_limit_per_sec = 100;
    // 0 makes a hand-over queue: an offer succeeds only while the writer waits.
    std::size_t channel_capacity = 100000;
    std::uint64_t flush_interval_ms = 100;
    std::size_t write_buffer_bytes = 262144;
    std::size_t max_open_files = 128;
    std::uint64_t max_file_bytes = 268435456;
    std::size_t max_rotated_files = 8;
    std::size_t max_rate_sources = 4096;
    std::uint32_t rate_burst = 200;
    std::uint32_t rate_exhausted_secs = 3;
    std::uint32_t rate_block_secs = 30;
    bool sync_on_stop = false;
};

// The defaults above, with the log directory under the home directory.
LoggerConfig logger_default_config();

// HOME when set and not empty, else the user database's home of the real user
// id when it is not empty, else "/tmp".
std::string home_directory();

// <home>/zorv/var/logs, without a doubled separator.
std::filesystem::path log_dir_under(std::string_view home);

}  // namespace zorv
