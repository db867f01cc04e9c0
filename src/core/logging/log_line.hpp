#pragma once
// A record handed to the file logger, and the line and file it turns into.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/logging/logger_error.hpp"

namespace zorv {

// Longer messages are dropped, before any cleaning.
inline constexpr std::size_t kMaxLogMessageBytes = 2048;

struct LogRecord {
    std::string src;                    // one to three dotted parts: the file's folders
    std::vector<std::string> metadata;  // "key:value" items
    std::string message;
    std::uint32_t aux = 0;
    std::uint32_t timestamp = 0;  // Unix seconds; 0 means the time of the log call
    std::uint8_t level = 0;       // 254 errors, 10 information, 0 details
};

// What travels from the logging threads to the writer thread.
struct LogLine {
    std::filesystem::path path;
    std::string text;  // newline included
};

// "MM-DD.log" of the UTC date; a clock before 1970 counts as 1970-01-01.
std::string log_file_name(std::chrono::system_clock::time_point now);

// log_dir, one folder for each dotted part of src, then the file name.
// Refuses an empty part or one holding a slash or backslash (InvalidSrc) and
// more than three parts (SrcTooDeep).
Expected<std::filesystem::path, LoggerError> log_file_path(const std::filesystem::path& log_dir,
                                                           std::string_view src,
                                                           std::string_view file_name);

// The items without whitespace (Unicode White_Space) and commas, the rest
// escaped as a log line's text is (core/log_escape.hpp), joined by ","; "-"
// for an empty list.
std::string metadata_column(const std::vector<std::string>& metadata);

// Tabs become blanks and every line break "[BR]", so a record stays one line
// of five fields; every other control character, and each byte that is not
// UTF-8, is escaped as a log line's text is (core/log_escape.hpp).
std::string message_column(std::string_view message);

// "{timestamp}\t{aux}\t{level}\t{metadata}\t{message}\n"
std::string format_log_line(std::uint32_t timestamp, std::uint32_t aux, std::uint8_t level,
                            const std::vector<std::string>& metadata, std::string_view message);

}  // namespace zorv
