/*
 * Writes log events and spdlog records to standard output as escaped, timestamped lines, keeping
 * those that pass both the build's ceiling and a parsed filter. Setup builds one sink from the
 * filter, the colour choice and the optional writer, and stores it in a process-wide registry.
 * log_event finds or creates a logger per target there, and each logger hands its records to that
 * shared sink, which filters, formats and writes them. The registry's mutex guards the sink and
 * the logger map, while the writing itself runs outside it under the sink's own mutex. Before
 * setup and after shutdown log_event finds no sink and drops the event.
 */
#include "server/stdout_log.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/log_escape.hpp"

namespace zorv {

namespace {

// Sets `level` to the level a word names ("off": none); false for any other word.
bool parse_level_word(std::string_view word, std::optional<LogLevel>& level) {
    std::string w(word);
    // tolower is undefined for negative values, which a plain char can hold for a non-ASCII byte,
    // hence the cast.
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (w == "off")
        level.reset();
    else if (w == "error")
        level = LogLevel::Error;
    else if (w == "warn")
        level = LogLevel::Warn;
    else if (w == "info")
        level = LogLevel::Info;
    else if (w == "debug")
        level = LogLevel::Debug;
    else if (w == "trace")
        level = LogLevel::Trace;
    else
        return false;
    return true;
}

std::string_view level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return "TRACE";
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Error:
            return "ERROR";
    }
    return "";
}

// Only starts the colour; format_log_line adds the reset after the padded level.
std::string_view level_colour(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return "\x1b[35m";
        case LogLevel::Debug:
            return "\x1b[34m";
        case LogLevel::Info:
            return "\x1b[32m";
        case LogLevel::Warn:
            return "\x1b[33m";
        case LogLevel::Error:
            return "\x1b[31m";
    }
    return "";
}

// A lower number is more verbose; an event passes when its level is at
// least as severe as the directive's.
int severity(LogLevel level) {
    // The number is the place in LogLevel's declaration, Trace 0 to Error 4, so reordering the
    // enum changes what filters let through.
    return static_cast<int>(level);
}

std::string_view trim_space(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// spdlog's critical has no LogLevel of its own and falls to Error by the default case.
LogLevel from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return LogLevel::Trace;
        case spdlog::level::debug:
            return LogLevel::Debug;
        case spdlog::level::info:
            return LogLevel::Info;
        case spdlog::level::warn:
            return LogLevel::Warn;
        default:
            return LogLevel::Error;
    }
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return spdlog::level::trace;
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Warn:
            return spdlog::level::warn;
        case LogLevel::Error:
            return spdlog::level::err;
    }
    return spdlog::level::err;
}

// Filters and formats every record of every spdlog logger that uses it, so
// records that other code sends through spdlog look the same.
class StdoutLineSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    StdoutLineSink(LogFilter filter, bool colour, LogLineWriter writer)
        : filter_(std::move(filter)), colour_(colour), writer_(std::move(writer)) {}

    // Reads only members fixed at construction, so log_enabled may call it without the sink's
    // mutex.
    bool enabled(LogLevel level, std::string_view target) const {
        return severity(level) >= severity(kLogCeiling) && filter_.enabled(level, target);
    }

  protected:
    // base_sink calls this with its mutex held, so lines do not mix, and a writer must not log
    // through this sink: the mutex is not recursive.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        LogLevel level = from_spdlog(msg.level);
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        if (!enabled(level, target)) return;
        std::string line =
            format_log_line(msg.time, level, target,
                            std::string_view(msg.payload.data(), msg.payload.size()), colour_);
        if (writer_) {
            writer_(line);
        } else {
            std::fwrite(line.data(), 1, line.size(), stdout);
            // Flushed per line, since stdout into a pipe or file would otherwise hold lines back
            // in its buffer.
            std::fflush(stdout);
        }
    }
    void flush_() override {
        if (!writer_) std::fflush(stdout);
    }

  private:
    LogFilter filter_;
    bool colour_;
    LogLineWriter writer_;
};

// The mutex guards both members. Each logger holds the sink it was made with, so the map is
// cleared whenever the sink changes.
struct LogRegistry {
    std::shared_mutex mutex;
    std::shared_ptr<StdoutLineSink> sink;
    // std::less<> lets log_event look up a string_view without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

LogRegistry& registry() {
    static LogRegistry r;
    return r;
}

std::shared_ptr<spdlog::logger> make_logger(std::string target,
                                            const std::shared_ptr<StdoutLineSink>& sink) {
    auto logger = std::make_shared<spdlog::logger>(std::move(target), sink);
    // Records below the ceiling stop in the logger, before the sink formats anything.
    logger->set_level(to_spdlog(kLogCeiling));
    logger->flush_on(spdlog::level::err);
    return logger;
}

}  // namespace

// One bad item makes the whole text unparsable, while blank items between commas are skipped.
// "error,zorv_biz_ui::web=warn" gives two directives: an empty target at Error and
// "zorv_biz_ui::web" at Warn.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
    LogFilter filter;
    while (true) {
        auto comma = text.find(',');
        std::string_view item = trim_space(text.substr(0, comma));
        if (!item.empty()) {
            Directive d;
            d.text = std::string(item);
            auto eq = item.find('=');
            std::string_view level_word = item;
            if (eq != std::string_view::npos) {
                d.target = std::string(trim_space(item.substr(0, eq)));
                level_word = trim_space(item.substr(eq + 1));
                // "=warn" is refused, because an empty target would turn it into a bare level for
                // all targets.
                if (d.target.empty()) return std::nullopt;
            }
            if (!parse_level_word(level_word, d.max)) return std::nullopt;
            filter.directives_.push_back(std::move(d));
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return filter;
}

LogFilter LogFilter::from_setting(const std::optional<std::string>& setting) {
    if (setting) {
        if (auto parsed = parse(*setting)) return *std::move(parsed);
    }
    return *parse("info");
}

// With "error,zorv_biz_ui::web=warn", a Warn event of "zorv_biz_ui::web::handlers" matches both
// directives; the 16-character target beats the empty one, and 3 >= 3 lets it through. The same
// event of "zorv_biz_ui" matches only the bare Error and fails, 3 against 4.
bool LogFilter::enabled(LogLevel level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (!target.starts_with(d.target)) continue;
        // With equal lengths the later directive wins, so "warn,error" means Error.
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    // An "off" directive that is the longest match silences the target even when a shorter one
    // would allow the event.
    if (best == nullptr || !best->max) return false;
    return severity(level) >= severity(*best->max);
}

std::vector<std::string> LogFilter::above_ceiling() const {
    std::vector<std::string> lines;
    for (const auto& d : directives_) {
        // "info" is 2 against the ceiling's 3 and is listed; "warn" and "off" are not.
        if (!d.max || severity(*d.max) >= severity(kLogCeiling)) continue;
        std::string targets = d.target.empty() ? std::string("all targets")
                                               : fmt::format("the `{}` target", d.target);
        lines.push_back(fmt::format("`{}` would enable the {} level for {}", d.text,
                                    level_name(*d.max), targets));
    }
    return lines;
}

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level,
                            std::string_view target, std::string_view message, bool colour) {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    auto secs = static_cast<std::time_t>(micros / 1'000'000);
    auto frac = micros % 1'000'000;
    // Division rounds toward zero, so a time before 1970 leaves a negative remainder. One
    // microsecond before the epoch gives secs 0 and frac -1, corrected to -1 and 999999, which
    // prints as 23:59:59.999999.
    if (frac < 0) {
        frac += 1'000'000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    std::string stamp =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    // Padded to the longest name, five characters, so that targets line up.
    std::string lvl = fmt::format("{:>5}", level_name(level));
    // The one place every event passes: what a message quotes of a request
    // or a record is escaped here, so no call site can forget it.
    const std::string text = log_text(message);
    const std::string from = log_text(target);
    if (!colour) return fmt::format("{} {} {}: {}\n", stamp, lvl, from, text);
    return fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", stamp,
                       level_colour(level), lvl, from, text);
}

void setup_stdout_log(LogFilter filter, bool colour, LogLineWriter writer) {
    auto sink = std::make_shared<StdoutLineSink>(std::move(filter), colour, std::move(writer));
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.sink = sink;
    // The old loggers still point at the previous sink; log_event makes new ones on demand.
    r.loggers.clear();
    // Code that logs through spdlog's default logger lands here too.
    auto fallback = make_logger(std::string(kLogTarget), sink);
    r.loggers.emplace(std::string(kLogTarget), fallback);
    spdlog::set_default_logger(fallback);
}

void setup_stdout_log(const EnvLookup& env, LogLineWriter writer) {
    auto no_color = env(kEnvNoColor);
    // Colour stays on unless NO_COLOR holds a non-empty value.
    bool colour = !no_color || no_color->empty();
    LogFilter filter = LogFilter::from_setting(env(kEnvLogFilter));
    auto above = filter.above_ceiling();
    if (!above.empty()) {
        std::string warning =
            "warning: some log filter directives would enable levels that this build never "
            "writes\n";
        for (const auto& line : above) warning += " | " + line + "\n";
        // WARN is written out here and not taken from kLogCeiling, so the two must be changed
        // together.
        warning += " = note: the highest level this build writes is WARN\n";
        std::cerr << warning << std::flush;
    }
    setup_stdout_log(std::move(filter), colour, std::move(writer));
}

void shutdown_stdout_log() {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    if (r.sink) r.sink->flush();
    r.sink.reset();
    r.loggers.clear();
    // A logger without sinks keeps spdlog's default logger usable while it writes nothing.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(std::string(kLogTarget)));
}

bool log_enabled(LogLevel level, std::string_view target) {
    // Checked before the lock, so events the build drops cost no locking.
    if (severity(level) < severity(kLogCeiling)) return false;
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return r.sink && r.sink->enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message) {
    auto& r = registry();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::shared_lock lock(r.mutex);
        if (!r.sink) return;
        if (auto it = r.loggers.find(target); it != r.loggers.end()) logger = it->second;
    }
    if (!logger) {
        std::unique_lock lock(r.mutex);
        // The shared lock was released in between, so a shutdown may have removed the sink since
        // the first check.
        if (!r.sink) return;
        // Another thread may have added the same target meanwhile; then its logger is used.
        auto [it, added] = r.loggers.try_emplace(std::string(target), nullptr);
        if (added) it->second = make_logger(std::string(target), r.sink);
        logger = it->second;
    }
    // Logged without the registry's lock, the shared pointer keeping logger and sink alive through
    // a concurrent shutdown. The message goes in as an argument, so braces in it are not read as
    // format fields.
    logger->log(to_spdlog(level), "{}", message);
}

}  // namespace zorv
