#pragma once
// The store's log: standard error, one line an event. A line is written
// whole with one write call, under a lock, so lines written at once by
// several threads never share a line nor cut one another. Whatever a line
// tells (a client's header, a record's text, an error of the system's) has
// its line breaks and control characters escaped (core/log_escape.hpp), so
// no text forges a line.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zorv::vadu {

// Writes "vadu-local: <text>", `text` escaped, and a line break.
void log_line(std::string_view text);

// Events that may come by the thousand (a client flooding, a disk that stays
// full) are logged at most once a second per cause: the first is written at
// once, and the next one written counts those left out since; flush() writes
// the count of those no later line told of (at the stop, so none goes
// untold). Thread-safe.
class LogThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kEvery{1};

    // Logs `text` unless a line of the same `cause` was written less than
    // kEvery ago.
    void log(std::string_view cause, std::string_view text);
    // For each cause with lines left out since its last line: the last of
    // them, with their count.
    void flush();

  private:
    struct Cause {
        Clock::time_point last_written{};
        std::size_t left_out = 0;
        std::string last_left_out;
    };
    std::mutex mutex_;  // the map below
    std::map<std::string, Cause, std::less<>> causes_;
};

}  // namespace zorv::vadu
