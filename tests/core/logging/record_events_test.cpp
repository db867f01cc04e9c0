/*
 * Runs record events through the log and compares what lands on standard error with what lands in
 * the log files. The fixture joins a temporary folder, a clock set by hand and capturing sinks, so
 * the text of both outputs can be checked exactly. A test sends its events first, then shuts the
 * logger down, then reads the files. The last test leaves the fixture aside and follows the
 * process-wide logger from before its creation to its shutdown.
 */
#include "core/logging/record_events.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "log_test_support.hpp"

namespace zorv::record_events_test {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLines;
using testing::files_below;
using testing::read_lines;
using testing::TempDir;

// The first column of the expected records and the file name 12-13.log both come from this
// instant.
constexpr std::int64_t kNow = 1702468800;  // 2023-12-13 12:00:00 UTC

// The replacement works on characters, not bytes: the three-byte em dash gives one underscore.
// Runs are not merged, so the two dots and the slash of "../etc" give three. Different types can
// therefore share a source name, as "a.b" and "a/b" would.
TEST(LogSourceName, EveryCharacterThatIsNotALetterOrDigitBecomesAnUnderscore) {
    struct Case {
        std::string entity_type;
        // The case with a NUL passes its length, 3, because a plain C string would end after the
        // "a". In the case before it "b" is a literal of its own, since b is a hex digit and would
        // be read as part of the \xff escape.
        std::string source;
    } cases[] = {
        {"person", "zorv_biz.person"},
        {"Company2", "zorv_biz.Company2"},
        {"a.b", "zorv_biz.a_b"},
        {"../etc", "zorv_biz.___etc"},
        {"a/b\\c d\te", "zorv_biz.a_b_c_d_e"},
        {"", "zorv_biz."},
        {"Stra\u00dfe\u00e9\u65e5\u0663",
         "zorv_biz.Stra\u00dfe\u00e9\u65e5\u0663"},  // kept as they are
        {"a\u00a0b\u2014c", "zorv_biz.a_b_c"},       // no-break space, em dash
        {"a\xff"
         "b",
         "zorv_biz.a_b"},  // not UTF-8
        {std::string("a\0b", 3), "zorv_biz.a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_source_name(c.entity_type), c.source);
}

class RecordEventsTest : public ::testing::Test {
  protected:
    RecordEventsTest() {
        LoggerConfig config;
        config.log_dir = tmp_.path();
        // One hour, far longer than a test runs, so the tests rely on shutdown and not on a timed
        // flush to get records into the file.
        config.flush_interval_ms = 3600 * 1000;
        logger_ = *Logger::create(config, clock_, writer_errors_.sink());
    }

    // Each call builds a new log object over the same sink, logger and clock, so lines from
    // several calls gather in stderr_ in call order.
    RecordEventLog events() {
        return RecordEventLog(
            stderr_.sink(), [this] { return &*logger_; }, clock_);
    }
    // Call this after the last event: the shutdown brings the pending records to the file before
    // it is read. The type is used as a folder name unchanged, so it must be one that
    // log_source_name leaves as it is.
    std::vector<std::string> file_lines(const std::string& entity_type) {
        logger_->shutdown();
        return read_lines(tmp_.path() / "zorv_biz" / entity_type / "12-13.log");
    }

    // Members are destroyed in reverse order, so the logger goes first, while the folder, the
    // clock and the error sink it was given still exist.
    TempDir tmp_;
    ManualClock clock_ = ManualClock::at_unix_seconds(kNow);
    // The logger's own errors get a separate sink, so they cannot mix with the event lines the
    // tests compare.
    CapturedLines stderr_, writer_errors_;
    // Optional because the logger can be created only in the constructor body, once its
    // configuration holds the folder's path.
    std::optional<Logger> logger_;
};

TEST_F(RecordEventsTest, ErrorAndInfoWriteOneLineAndOneRecord) {
    events().error("person", "p1", "TTS", "speech failed");
    events().info("person", "p1", "TTS", "spoken");
    // Only standard error names the entity type; in the file the folder carries it. The third
    // column differs by kind: 254 for the error, 10 for the information.
    EXPECT_EQ(stderr_.lines(), (std::vector<std::string>{"[person/p1/TTS] ERROR: speech failed\n",
                                                         "[person/p1/TTS] spoken\n"}));
    EXPECT_EQ(file_lines("person"),
              (std::vector<std::string>{
                  "1702468800\t0\t254\tentity_id:p1,category:TTS\t[p1][TTS] ERROR: speech failed",
                  "1702468800\t0\t10\tentity_id:p1,category:TTS\t[p1][TTS] spoken"}));
}

// One call yields two records, the summary with 10 in the third column and the detail with 0. The
// line feed is shown as \n on standard error but stored as [BR].
TEST_F(RecordEventsTest, DetailIsShownCutAndLoggedWhole) {
    std::string detail = "line one\nline two";
    events().detail("company", "c 1,2", "TTS", "summary", detail);
    EXPECT_EQ(stderr_.lines(), (std::vector<std::string>{
                                   "[company/c 1,2/TTS] summary\n", std::string(60, '=') + "\n",
                                   "line one\\nline two\n", std::string(60, '=') + "\n"}));
    // Blanks and commas leave the metadata, not the message.
    EXPECT_EQ(file_lines("company"),
              (std::vector<std::string>{
                  "1702468800\t0\t10\tentity_id:c12,category:TTS\t[c 1,2][TTS] summary",
                  "1702468800\t0\t0\tentity_id:c12,category:TTS\t[c 1,2][TTS] DETAIL: line "
                  "one[BR]line two"}));
}

TEST_F(RecordEventsTest, DetailOnStandardErrorIsCutAtFiveHundredBytesOnACharacterBoundary) {
    struct Case {
        std::string detail;
        // The lines expected between the two rulers: the text, and a second line with the total
        // when the text was cut. That total counts bytes, so 499 + 2 + 1 gives 502.
        std::vector<std::string> shown;
    } cases[] = {
        {std::string(500, 'a'), {std::string(500, 'a') + "\n"}},
        {std::string(501, 'a'),
         {std::string(500, 'a') + "...\n", "(truncated, 501 total chars)\n"}},
        // A two-byte character over bytes 500 and 501 is left out whole.
        {std::string(499, 'a') + "\u00e9" + "b",
         {std::string(499, 'a') + "...\n", "(truncated, 502 total chars)\n"}},
        // A three-byte character ending exactly at byte 500 stays.
        {std::string(497, 'a') + "\u65e5" + "bc",
         {std::string(497, 'a') + "\u65e5...\n", "(truncated, 502 total chars)\n"}},
    };
    for (const auto& c : cases) {
        CapturedLines out;
        // A null logger leaves standard error as the only output.
        RecordEventLog log(
            out.sink(), [] { return nullptr; }, clock_);
        log.detail("task", "t1", "TTS", "m", c.detail);
        const auto lines = out.lines();
        // Summary, opening ruler and closing ruler make the 3. This must be an ASSERT, because the
        // iterator arithmetic below needs those lines to exist.
        ASSERT_EQ(lines.size(), 3u + c.shown.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end() - 1), c.shown);
    }
}

TEST_F(RecordEventsTest, LongDetailReachesOnlyStandardErrorButItsCompanionIsLogged) {
    events().detail("task", "t1", "TTS", "summary", std::string(3000, 'd'));
    // Summary, ruler, cut text, truncation note, ruler. The file gets no shortened detail: its
    // record is missing as a whole.
    EXPECT_EQ(stderr_.lines().size(), 5u);
    auto written = file_lines("task");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], "1702468800\t0\t10\tentity_id:t1,category:TTS\t[t1][TTS] summary");
}

TEST_F(RecordEventsTest, NamesFromTheRequestCannotForgeLinesOnStandardError) {
    events().error("person\n[admin/x/y] ERROR: fake", "id\r\n", "TTS\x1b[2J", "failed");
    auto lines = stderr_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[person\\n[admin/x/y] ERROR: fake/id\\r\\n/TTS\\x1b[2J] ERROR: failed\n");
    // The record goes to the folder of the cleaned source name.
    logger_->shutdown();
    // Line feed and bracket, bracket and blank, colon and blank each give two underscores. The
    // slashes are replaced too, so the name makes one folder and no deeper path.
    EXPECT_EQ(files_below(tmp_.path()),
              std::vector<std::string>{"zorv_biz/person__admin_x_y__ERROR__fake/12-13.log"});
}

// A record's text, shown and logged: each line it holds, forged or not, stays
// on the line of its event, escaped, on standard error and in the file.
TEST_F(RecordEventsTest, ARecordsTextCannotForgeLinesOnStandardErrorNorInTheFile) {
    // Besides the line feed, the text holds two line breaks outside ASCII, U+2028 and U+0085,
    // given as UTF-8 bytes.
    const std::string text =
        "Investor\n2026-12-18T10:00:00.000000Z ERROR zorv_biz_ui: FORGED LINE\x1b[2J"
        "\xe2\x80\xa8\xc2\x85\tend";
    events().detail("person", "p1\x1b", "TTS", "Main Markdown", text);
    const std::string escaped =
        "Investor\\n2026-12-18T10:00:00.000000Z ERROR zorv_biz_ui: FORGED LINE\\x1b[2J"
        "\\u2028\\u0085\\tend";
    EXPECT_EQ(stderr_.lines(),
              (std::vector<std::string>{"[person/p1\\x1b/TTS] Main Markdown\n",
                                        std::string(60, '=') + "\n", escaped + "\n",
                                        std::string(60, '=') + "\n"}));
    // The tab becomes a blank here, since tabs separate the columns of a record.
    EXPECT_EQ(file_lines("person"),
              (std::vector<std::string>{
                  "1702468800\t0\t10\tentity_id:p1\\x1b,category:TTS\t[p1\\x1b][TTS] Main "
                  "Markdown",
                  "1702468800\t0\t0\tentity_id:p1\\x1b,category:TTS\t[p1\\x1b][TTS] DETAIL: "
                  "Investor[BR]2026-12-18T10:00:00.000000Z ERROR zorv_biz_ui: FORGED "
                  "LINE\\x1b[2J\\u2028\\u0085 end"}));
}

TEST_F(RecordEventsTest, EmptyEntityTypeWritesOnlyToStandardError) {
    events().info("", "p1", "TTS", "m");
    EXPECT_EQ(stderr_.lines(), std::vector<std::string>{"[/p1/TTS] m\n"});
    logger_->shutdown();
    EXPECT_TRUE(files_below(tmp_.path()).empty());
}

// The program's functions write records only once the global logger exists.
TEST(GlobalRecordEvents, RecordsOnlyOnceTheGlobalLoggerExists) {
    // The global logger lasts for the whole process, so the state before its creation cannot be
    // tested once something else has created it.
    if (global_logger() != nullptr) GTEST_SKIP() << "the global logger already exists";
    TempDir home;
    // Holds a copy, because setenv may invalidate the pointer that getenv returned.
    std::optional<std::string> old_home;
    if (const char* h = std::getenv("HOME")) old_home = h;
    ::setenv("HOME", home.path().c_str(), 1);

    CapturedLines out;
    // Passes the function itself, not its result, so this one object finds no logger at the first
    // event and the new one at the second.
    RecordEventLog events(out.sink(), global_logger);
    events.info("person", "p1", "TTS", "before");
    EXPECT_TRUE(files_below(home.path()).empty());

    const Logger& logger = init_global_logger();
    EXPECT_EQ(&logger, global_logger());
    EXPECT_EQ(&init_global_logger(), &logger);
    events.info("person", "p1", "TTS", "after");
    shutdown_global_logger();

    // HOME is restored before the checks below, because a failing ASSERT leaves the test at once.
    if (old_home)
        ::setenv("HOME", old_home->c_str(), 1);
    else
        ::unsetenv("HOME");

    EXPECT_EQ(out.lines().size(), 2u);
    auto files = files_below(home.path());
    ASSERT_EQ(files.size(), 1u);
    // Only the start of the path is compared, as the file name depends on the real date.
    EXPECT_EQ(files[0].rfind("zorv/var/logs/zorv_biz/person/", 0), 0u) << files[0];
    auto written = read_lines(home.path() / files[0]);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("[p1][TTS] after"), std::string::npos);
}

}  // namespace
}  // namespace zorv::record_events_test
