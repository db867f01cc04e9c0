/*
 * Checks the standard output log from three sides: the exact text format_log_line builds, the
 * choices LogFilter makes from a setting, and the whole path from a logging call to the written
 * line. The format and filter tests compare fixed inputs with literal results. The others give
 * setup_stdout_log a fake environment and a callback that collects lines, log something, call
 * shutdown_stdout_log and only then look at the lines. That logger is shared by the whole process,
 * as plain spdlog calls reach it too, so each test that sets it up also shuts it down.
 */
#include "server/stdout_log.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "server/test_app.hpp"

namespace zorv::testing {
namespace {

using namespace std::chrono;

// Month, hour, minute and second are single digits, so the expected strings also check the zero
// padding.
const system_clock::time_point kTime = system_clock::time_point(
    seconds(1738314307) + microseconds(123456));  // 2025-01-31T09:05:07.123456Z

TEST(StdoutLogTest, LineFormatWithoutColours) {
    // The level is right-aligned to five characters, which puts two spaces before WARN and INFO
    // but one before ERROR and TRACE.
    EXPECT_EQ(format_log_line(kTime, LogLevel::Warn, "zorv_biz_ui", "Accept error: x", false),
              "2025-01-31T09:05:07.123456Z  WARN zorv_biz_ui: Accept error: x\n");
    EXPECT_EQ(format_log_line(kTime, LogLevel::Error, "zorv_biz_ui::web", "m k=v", false),
              "2025-01-31T09:05:07.123456Z ERROR zorv_biz_ui::web: m k=v\n");
    EXPECT_EQ(format_log_line(kTime, LogLevel::Info, "t", "m", false),
              "2025-01-31T09:05:07.123456Z  INFO t: m\n");
    // With no fraction of a second the six digits are still written.
    EXPECT_EQ(
        format_log_line(system_clock::time_point(seconds(0)), LogLevel::Trace, "t", "m", false),
        "1970-01-01T00:00:00.000000Z TRACE t: m\n");
}

// What a message quotes of a request or a record stays on its event's line:
// every line break and control character escaped, with or without colours.
TEST(StdoutLogTest, AMessagesTextCannotForgeALine) {
    const std::string forged = "2026-12-18T10:00:00.000000Z ERROR zorv_biz_ui: FORGED LINE";
    const std::string message = "from http://evil.example\n" + forged +
                                "\r\x1b[2J\xe2\x80\xa8\xe2\x80\xa9\xc2\x85\xc2\x9b\x9b\x7f\t.";
    const std::string escaped = "from http://evil.example\\n" + forged +
                                "\\r\\x1b[2J\\u2028\\u2029\\u0085\\u009b\\x9b\\x7f\\t.";
    EXPECT_EQ(format_log_line(kTime, LogLevel::Warn, "zorv_biz_ui", message, false),
              "2025-01-31T09:05:07.123456Z  WARN zorv_biz_ui: " + escaped + "\n");
    // Only the end is compared: the formatter's own colour codes stay raw before the message,
    // whose ESC byte must still come out escaped.
    EXPECT_TRUE(format_log_line(kTime, LogLevel::Warn, "zorv_biz_ui", message, true)
                    .ends_with("\x1b[0m " + escaped + "\n"));
}

// A cross-site request refused, its Origin holding a line separator and C1
// controls: the refusal's line quotes it escaped, on one line.
TEST(StdoutLogTest, ARefusedOriginIsLoggedOnOneLine) {
    std::vector<std::string> lines;
    setup_stdout_log(fake_env({{"ZORV_LOG", "warn"}, {"NO_COLOR", "1"}}),
                     [&](std::string_view line) { lines.emplace_back(line); });
    TestApp app;
    // The Origin's host differs from Host, which makes the request cross-site. The literal is
    // split before FORGED because a hex escape takes every hex digit that follows, and F is one.
    const Response refused = app.app->handle(make_request("POST", "/logout",
                                                          {{"Host", "app.local"},
                                                           {"Origin",
                                                            "http://evil.example\xe2\x80\xa8"
                                                            "FORGED\xc2\x85LINE\xc2\x9b[2J"}}));
    // Shut down before the checks: a failing ASSERT returns from the test at once, and the logger
    // would keep a callback that refers to a destroyed vector.
    shutdown_stdout_log();
    EXPECT_EQ(refused.status, 403);
    ASSERT_EQ(lines.size(), 1u);
    // The line starts with the current time, so only its end can be compared.
    EXPECT_TRUE(
        lines[0].ends_with("  WARN zorv_biz_ui: Refused a cross-site request: POST /logout from "
                           "http://evil.example\\u2028FORGED\\u0085LINE\\u009b[2J\n"))
        << lines[0];
}

TEST(StdoutLogTest, LineFormatWithColours) {
    // Time and target are dim (2) and the level is red (31) for errors, yellow (33) for warnings.
    // The padding space of WARN sits inside the colour codes.
    EXPECT_EQ(format_log_line(kTime, LogLevel::Error, "zorv_biz_ui", "boom", true),
              "\x1b[2m2025-01-31T09:05:07.123456Z\x1b[0m \x1b[31mERROR\x1b[0m "
              "\x1b[2mzorv_biz_ui:\x1b[0m boom\n");
    EXPECT_EQ(
        format_log_line(kTime, LogLevel::Warn, "t", "w", true),
        "\x1b[2m2025-01-31T09:05:07.123456Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mt:\x1b[0m w\n");
}

TEST(StdoutLogTest, FilterDirectives) {
    struct Case {
        // Optional, because unset and empty differ: unset means "info", empty enables nothing.
        std::optional<std::string> setting;
        LogLevel level;
        std::string target;
        bool enabled;
    };
    // One bad directive discards the whole setting: "warn,x=loud" lets Info through for x, which
    // "warn" alone would refuse. A directive with a target also covers the targets below it, so
    // zorv_biz_ui::web=warn admits a Warn from zorv_biz_ui::web::server, while zorv_biz_ui itself
    // falls back to the bare "error".
    const std::vector<Case> cases = {
        {std::nullopt, LogLevel::Info, "zorv_biz_ui", true},  // default "info"
        {std::nullopt, LogLevel::Debug, "zorv_biz_ui", false},
        {"bogus", LogLevel::Info, "x", true},  // unparsable: "info"
        {"warn,x=loud", LogLevel::Info, "x", true},
        {"", LogLevel::Error, "zorv_biz_ui", false},  // no directives: nothing
        {"error", LogLevel::Warn, "zorv_biz_ui", false},
        {"error", LogLevel::Error, "zorv_biz_ui", true},
        {"off", LogLevel::Error, "zorv_biz_ui", false},
        {"WARN", LogLevel::Warn, "a", true},
        {"error,zorv_biz_ui::web=warn", LogLevel::Warn, "zorv_biz_ui::web::server", true},
        {"error,zorv_biz_ui::web=warn", LogLevel::Warn, "zorv_biz_ui", false},
        {"zorv_biz_ui=off", LogLevel::Error, "zorv_biz_ui", false},
        {"zorv_biz_ui=off", LogLevel::Error, "other", false},  // no directive covers it
        {" warn , ,", LogLevel::Warn, "a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("<unset>") + " " + c.target);
        EXPECT_EQ(LogFilter::from_setting(c.setting).enabled(c.level, c.target), c.enabled);
    }
}

TEST(StdoutLogTest, DirectivesAboveTheCeilingAreReported) {
    // An unset setting is reported like a written one, since its default `info` lies above the
    // ceiling.
    EXPECT_EQ(LogFilter::from_setting(std::nullopt).above_ceiling(),
              std::vector<std::string>{"`info` would enable the INFO level for all targets"});
    // The bare `warn` sits at the ceiling, so only the second directive is reported.
    EXPECT_EQ(LogFilter::from_setting("warn,a::b=debug").above_ceiling(),
              std::vector<std::string>{
                  "`a::b=debug` would enable the DEBUG level for the `a::b` target"});
    EXPECT_TRUE(LogFilter::from_setting("warn").above_ceiling().empty());
    EXPECT_TRUE(LogFilter::from_setting("").above_ceiling().empty());
}

TEST(StdoutLogTest, NothingBelowWarnIsEverWrittenAndOtherSpdlogUsersShareTheFormat) {
    std::vector<std::string> lines;
    // The setting asks for everything, so an info line that goes missing was stopped by the
    // ceiling and not by the filter.
    setup_stdout_log(fake_env({{"ZORV_LOG", "trace"}, {"NO_COLOR", "1"}}),
                     [&](std::string_view line) { lines.emplace_back(line); });
    log_info(kLogTarget, "not written");
    log_warn("zorv_biz_ui::services", "slow {}", 1);
    // A direct spdlog call names no target and is written under zorv_biz_ui.
    spdlog::warn("through spdlog");
    spdlog::info("also not written");
    shutdown_stdout_log();
    // Dropped without harm; the count of two below covers this call as well.
    log_error(kLogTarget, "after shutdown");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("  WARN zorv_biz_ui::services: slow 1\n")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("  WARN zorv_biz_ui: through spdlog\n")) << lines[1];
    EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

TEST(StdoutLogTest, EmptyNoColorKeepsColours) {
    std::vector<std::string> lines;
    // NO_COLOR that is set but empty counts as not set.
    setup_stdout_log(fake_env({{"ZORV_LOG", "warn"}, {"NO_COLOR", ""}}),
                     [&](std::string_view line) { lines.emplace_back(line); });
    log_error(kLogTarget, "coloured");
    shutdown_stdout_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\x1b[31mERROR"), std::string::npos);
}

}  // namespace
}  // namespace zorv::testing
