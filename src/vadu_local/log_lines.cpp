/*
 * Writes log lines to standard error and holds back repeats of the same cause. LogThrottle decides
 * under its own mutex whether a text is written or only counted, and calls log_line() after
 * releasing it, so a slow standard error does not keep that mutex taken.
 */
#include "vadu_local/log_lines.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/log_escape.hpp"

namespace zorv::vadu {

void log_line(std::string_view text) {
    static std::mutex mutex;
    std::string line = "vadu-local: ";
    append_log_text(line, text);
    line += '\n';
    std::lock_guard lock(mutex);
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t wrote = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // nowhere left to say it
        // A write may take only part of the line; the rest goes in the next round, still under the
        // lock.
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

void LogThrottle::log(std::string_view cause, std::string_view text) {
    const auto now = Clock::now();
    std::size_t left_out = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = causes_.find(cause);
        if (it == causes_.end()) it = causes_.emplace(std::string(cause), Cause{}).first;
        Cause& seen = it->second;
        if (seen.last_written != Clock::time_point{} && now - seen.last_written < kEvery) {
            ++seen.left_out;
            seen.last_left_out = text;
            return;
        }
        seen.last_written = now;
        // Three calls within a second write the first and count two; the next line, a second
        // later, tells of 2 and counts from 0 again.
        left_out = std::exchange(seen.left_out, 0);
    }
    if (left_out == 0)
        log_line(text);
    else
        log_line(fmt::format("{} ({} more like it since the last such line)", text, left_out));
}

void LogThrottle::flush() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        for (auto& [cause, seen] : causes_) {
            if (seen.left_out == 0) continue;
            // The count is taken as it is told, so a second flush() does not repeat it.
            lines.push_back(
                fmt::format("{} ({} like it since the last such line, this the last of them)",
                            seen.last_left_out, std::exchange(seen.left_out, 0)));
            seen.last_left_out.clear();
        }
    }
    for (const std::string& line : lines) log_line(line);
}

}  // namespace zorv::vadu
