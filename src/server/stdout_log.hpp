#pragma once
// The program's log on standard output: one line per event,
//   2025-01-31T09:05:07.123456Z  WARN zorv_biz_ui: message
// filtered by ZORV_LOG ("warn", "error,zorv_biz_ui::web=warn", ...). The
// build logs nothing below WARN: INFO, DEBUG and TRACE events are dropped
// whatever the filter says.

#include <fmt/core.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/settings.hpp"

namespace zorv {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// The highest level this build writes.
inline constexpr LogLevel kLogCeiling = LogLevel::Warn;

// A comma-separated list of directives, each a level word (off, error, warn,
// info, debug, trace) or "target=level". The most specific directive whose
// target starts the event's target decides; a bare level applies to all.
class LogFilter {
  public:
    // nullopt (unset) or an unparsable text gives the "info" filter; an empty
    // text gives a filter without directives, which lets nothing through.
    static LogFilter from_setting(const std::optional<std::string>& setting);
    static std::optional<LogFilter> parse(std::string_view text);

    bool enabled(LogLevel level, std::string_view target) const;

    // One line for each directive that would enable a level above the
    // ceiling; empty when there is none.
    std::vector<std::string> above_ceiling() const;

  private:
    struct Directive {
        std::string target;           // empty: every target
        std::optional<LogLevel> max;  // nullopt: off
        std::string text;
    };
    std::vector<Directive> directives_;
};

// One line, without escape sequences unless `colour`, ending in "\n". The
// target and the message are escaped for the log (core/log_escape.hpp): what
// a message quotes of a request or a record cannot break or forge a line.
std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message, bool colour);

using LogLineWriter = std::function<void(std::string_view line)>;

// Installs the process-wide stdout log from NO_COLOR and ZORV_LOG and writes
// the above-ceiling warning to standard error. `writer` replaces standard
// output in tests.
void setup_stdout_log(const EnvLookup& env, LogLineWriter writer = {});
// Installs it from explicit settings.
void setup_stdout_log(LogFilter filter, bool colour, LogLineWriter writer = {});
// Flushes and removes it; later events are dropped.
void shutdown_stdout_log();

// Whether an event would be written; false below the ceiling.
bool log_enabled(LogLevel level, std::string_view target);
void log_event(LogLevel level, std::string_view target, std::string_view message);

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (log_enabled(LogLevel::Error, target))
        log_event(LogLevel::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (log_enabled(LogLevel::Warn, target))
        log_event(LogLevel::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (log_enabled(LogLevel::Info, target))
        log_event(LogLevel::Info, target, fmt::format(f, std::forward<Args>(args)...));
}

// The target of the process and connection events.
inline constexpr std::string_view kLogTarget = "zorv_biz_ui";
// The target of the route handlers' own events.
inline constexpr std::string_view kHandlersLogTarget = "zorv_biz_ui::web::handlers";

}  // namespace zorv
