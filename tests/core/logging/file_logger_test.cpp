/*
 * Runs the logger from log() down to the files on disk. The fixture supplies a scratch folder, a
 * clock that stands still until a test moves it, and a sink for the writer's error lines. Lines
 * pass through a queue and a buffer, so a test calls shutdown() or drops the last handle before it
 * reads the files; the timed flush test polls instead. The record's source picks the folders and
 * the clock picks the file name.
 */
#include "core/logging/file_logger.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log_test_support.hpp"

namespace zorv::file_logger_test {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLines;
using testing::files_below;
using testing::read_file;
using testing::read_lines;
using testing::TempDir;

constexpr std::int64_t kDec13_2023 = 1702468800;  // 2023-12-13 12:00:00 UTC

// Level 10 and the empty metadata become the columns "10" and "-" in the expected lines. Timestamp
// 0 asks the logger to stamp the record from its clock.
LogRecord record(std::string src, std::string message, std::uint32_t timestamp = 0) {
    LogRecord r;
    r.src = std::move(src);
    r.message = std::move(message);
    r.timestamp = timestamp;
    r.level = 10;
    return r;
}

// A logger writing into a scratch folder, on a clock the test moves. The
// writer flushes only when the logger shuts down, unless a test says otherwise.
class FileLoggerTest : public ::testing::Test {
  protected:
    // An hour between flushes keeps the timed flush out of a test's run, though a buffer that
    // fills its 4096 bytes can still spill earlier.
    LoggerConfig config() const {
        LoggerConfig c;
        c.log_dir = tmp_.path();
        c.flush_interval_ms = 3600 * 1000;
        c.write_buffer_bytes = 4096;
        return c;
    }
    // The logger reports into errors_ through the sink and follows later changes of clock_, so it
    // must not outlive the fixture. Tests hold it as a local, which is destroyed first.
    Logger make(LoggerConfig c) {
        auto created = Logger::create(std::move(c), clock_, errors_.sink());
        EXPECT_TRUE(created.has_value());
        return std::move(*created);
    }
    std::vector<std::string> lines(const std::string& relative) const {
        return read_lines(tmp_.path() / relative);
    }

    TempDir tmp_;
    ManualClock clock_ = ManualClock::at_unix_seconds(kDec13_2023);
    CapturedLines errors_;
};

// The metadata "p 1" loses its blank and "T,TS" its comma. In the message the tab becomes a blank,
// while \r\n, \r and \n each become one [BR]. Timestamp 0 turns into the clock's second.
TEST_F(FileLoggerTest, WritesOneLineOfFiveColumnsToTheDatedFileOfTheSource) {
    Logger logger = make(config());
    LogRecord r = record("zorv_biz.person", "said\thello\r\nthen\rleft\n", 0);
    r.metadata = {"entity_id:p 1", "category:T,TS"};
    r.level = 254;
    logger.log(std::move(r));
    logger.shutdown();

    EXPECT_EQ(read_file(tmp_.path() / "zorv_biz/person/12-13.log"),
              "1702468800\t0\t254\tentity_id:p1,category:TTS\tsaid hello[BR]then[BR]left[BR]\n");
    EXPECT_TRUE(errors_.lines().empty());
}

// A message of exactly 2048 bytes still passes. The third one grows to 8192 characters as each
// line break becomes four, yet it is kept.
TEST_F(FileLoggerTest, MessagesOverTwoKilobytesAreDropped) {
    Logger logger = make(config());
    logger.log(record("a", std::string(2048, 'x')));
    logger.log(record("a", std::string(2049, 'y')));
    // The limit applies before line breaks grow into "[BR]".
    logger.log(record("a", std::string(2048, '\n')));
    logger.shutdown();
    auto written = lines("a/12-13.log");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0].find(std::string(2048, 'x')), std::string::npos);
    EXPECT_EQ(written[0].find('y'), std::string::npos);
}

// A source needs one to three parts, none of them empty, and no slash or backslash. Of the ten
// sources "a.b.c" and "one" qualify; the others leave no file behind.
TEST_F(FileLoggerTest, SourceNamesTheFoldersAndBadSourcesAreDropped) {
    Logger logger = make(config());
    for (const char* src : {"a.b.c", "a.b.c.d", "a/b", "a\\b", "a..b", "a.", ".a", "", "..", "one"})
        logger.log(record(src, "m"));
    logger.shutdown();
    EXPECT_EQ(files_below(tmp_.path()),
              (std::vector<std::string>{"a/b/c/12-13.log", "one/12-13.log"}));
}

// A clock before 1970 stamps the record 0, and one past 32 bits wraps: 4294967303 gives 7. The
// file date comes from the uncut time, which is 7 February 2106 in that case.
TEST_F(FileLoggerTest, TimestampColumn) {
    struct Case {
        std::int64_t clock;
        std::uint32_t timestamp;
        std::string file;
        std::string column;
    } cases[] = {
        {kDec13_2023, 0, "12-13.log", "1702468800"},
        {kDec13_2023, 5, "12-13.log", "5"},
        {-3600, 0, "01-01.log", "0"},                        // before 1970
        {(std::int64_t{1} << 32) + 7, 0, "02-07.log", "7"},  // cut to 32 bits
    };
    for (const auto& c : cases) {
        // The first two cases share a file name, so one common folder would break the count of one
        // line.
        TempDir dir;
        LoggerConfig cfg = config();
        cfg.log_dir = dir.path();
        clock_.set(std::chrono::system_clock::time_point(std::chrono::seconds(c.clock)));
        Logger logger = make(cfg);
        logger.log(record("a", "m", c.timestamp));
        logger.shutdown();
        auto written = read_lines(dir.path() / "a" / c.file);
        ASSERT_EQ(written.size(), 1u) << c.clock;
        EXPECT_EQ(written[0].substr(0, written[0].find('\t')), c.column);
    }
}

// 1704067199 is the last second of 2023 and 1735603200 is midnight at the start of 2024-12-31, so
// both share 12-31.log. The date is fixed when log() is called: the clock moves on right after,
// whether or not the writer has reached the line.
TEST_F(FileLoggerTest, FileDateIsTheUtcDateOfTheCallWithoutYear) {
    Logger logger = make(config());
    clock_.set(std::chrono::system_clock::time_point(std::chrono::seconds(1704067199)));
    logger.log(record("a", "last second of 2023", 1));
    clock_.advance(std::chrono::seconds(1));
    logger.log(record("a", "first second of 2024", 1));
    clock_.set(std::chrono::system_clock::time_point(std::chrono::seconds(1735603200)));
    logger.log(record("a", "2024-12-31", 1));
    // The record's own timestamp does not choose the file.
    logger.log(record("a", "stamped in June", 1718445600));
    logger.shutdown();

    EXPECT_EQ(
        lines("a/12-31.log"),
        (std::vector<std::string>{"1\t0\t10\t-\tlast second of 2023", "1\t0\t10\t-\t2024-12-31",
                                  "1718445600\t0\t10\t-\tstamped in June"}));
    EXPECT_EQ(lines("a/01-01.log"), std::vector<std::string>{"1\t0\t10\t-\tfirst second of 2024"});
}

// The bucket starts with 200, so records 0 to 199 pass and the 201st is dropped. One second adds
// 100, which admits 100 of the next 101 and makes 300 lines.
TEST_F(FileLoggerTest, RateLimitDropsBeyondTheBurstThenAdmitsTheRate) {
    Logger logger = make(config());
    for (int i = 0; i < 201; ++i) logger.log(record("a.b", std::to_string(i)));
    clock_.advance(std::chrono::seconds(1));
    for (int i = 0; i < 101; ++i) logger.log(record("a.b", "next second"));
    logger.shutdown();
    auto written = lines("a/b/12-13.log");
    ASSERT_EQ(written.size(), 300u);
    EXPECT_EQ(written[199].substr(written[199].rfind('\t') + 1), "199");
    EXPECT_EQ(written[200].substr(written[200].rfind('\t') + 1), "next second");
}

TEST_F(FileLoggerTest, NoRateLimitWhenTheRateIsAbsentOrZero) {
    using Rate = std::optional<std::uint32_t>;
    for (Rate rate : {Rate{}, Rate{0}}) {
        TempDir dir;
        LoggerConfig cfg = config();
        cfg.log_dir = dir.path();
        cfg.rate_limit_per_sec = rate;
        // With this setting an active limiter would block the source after one exhausted second,
        // so the count of 1000 shows that it is off.
        cfg.rate_exhausted_secs = 1;
        Logger logger = make(cfg);
        for (int i = 0; i < 1000; ++i) logger.log(record("a", "m"));
        logger.shutdown();
        EXPECT_EQ(read_lines(dir.path() / "a/12-13.log").size(), 1000u);
    }
}

TEST_F(FileLoggerTest, ShutdownWritesEveryQueuedLineAndLaterRecordsAreDropped) {
    LoggerConfig cfg = config();
    // Each source gets 1000 records while the clock stands still, far beyond the burst of 200.
    cfg.rate_limit_per_sec.reset();
    Logger logger = make(cfg);
    for (int i = 0; i < 3000; ++i)
        logger.log(record("s" + std::to_string(i % 3), std::to_string(i)));
    logger.shutdown();
    logger.shutdown();  // a second call is harmless
    logger.log(record("s0", "after shutdown"));

    for (int s = 0; s < 3; ++s) {
        auto written = lines("s" + std::to_string(s) + "/12-13.log");
        ASSERT_EQ(written.size(), 1000u);
        for (int k = 0; k < 1000; ++k)  // in the order they were logged
            ASSERT_EQ(written[k].substr(written[k].rfind('\t') + 1), std::to_string(k * 3 + s));
    }
}

TEST_F(FileLoggerTest, DroppingTheLastHandleAlsoWritesEverything) {
    {
        // Both handles feed one logger. Leaving the block drops the last of them, which has to
        // write both lines before the read below.
        Logger logger = make(config());
        Logger copy = logger;
        logger.log(record("a", "one"));
        copy.log(record("a", "two"));
    }
    EXPECT_EQ(lines("a/12-13.log").size(), 2u);
}

TEST_F(FileLoggerTest, LinesFromManyThreadsKeepEachThreadsOrder) {
    LoggerConfig cfg = config();
    cfg.rate_limit_per_sec.reset();
    Logger logger = make(cfg);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 500; ++i)
                logger.log(record("shared", std::to_string(t) + ":" + std::to_string(i)));
        });
    for (auto& thread : threads) thread.join();
    logger.shutdown();

    auto written = lines("shared/12-13.log");
    ASSERT_EQ(written.size(), 2000u);
    // next[t] is the number due next from thread t. Threads may interleave freely, but after "2:0"
    // thread 2's next line has to be "2:1".
    std::vector<int> next(4, 0);
    for (const auto& line : written) {
        std::string message = line.substr(line.rfind('\t') + 1);
        int t = std::stoi(message.substr(0, message.find(':')));
        EXPECT_EQ(message, std::to_string(t) + ":" + std::to_string(next[t]++));
    }
}

TEST_F(FileLoggerTest, WriterFailuresGoToItsErrorSinkOnePerLine) {
    // A plain file in the place of a folder makes both writes fail, while create() still succeeds.
    testing::write_file(tmp_.path() / "file", "not a folder");
    LoggerConfig cfg = config();
    cfg.log_dir = tmp_.path() / "file" / "logs";
    Logger logger = make(cfg);
    logger.log(record("a", "one"));
    logger.log(record("a", "two"));
    logger.shutdown();
    auto reported = errors_.lines();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].rfind("zorv-logger: write failed: ", 0), 0u);
    EXPECT_EQ(files_below(tmp_.path()), std::vector<std::string>{"file"});
}

TEST_F(FileLoggerTest, WriterFlushesOnItsOwnWhenTheQueueGoesQuiet) {
    LoggerConfig cfg = config();
    cfg.flush_interval_ms = 5;
    Logger logger = make(cfg);
    logger.log(record("a", "soon on disk"));
    fs::path file = tmp_.path() / "a/12-13.log";
    // The time limit turns a missing flush into a failed comparison instead of a hang. clock_
    // stands still here, so the flush interval has to run on another clock.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (read_file(file).empty() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(read_file(file), "1702468800\t0\t10\t-\tsoon on disk\n");
}

}  // namespace
}  // namespace zorv::file_logger_test
