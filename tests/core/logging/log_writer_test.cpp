/*
 * Tests the writer that turns queued lines into files, first directly and then through the drain
 * loop. A line goes into the buffer of its file, which is opened on demand, and reaches the disk
 * when the buffer spills, on a flush, or when the file is closed or rotated. Reading a file
 * without flushing first therefore shows what is still buffered. Closing happens at the limit of
 * open files, at the size limit and at the end of the writer.
 */
#include "core/logging/log_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "log_test_support.hpp"

namespace zorv::log_writer_test {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLines;
using testing::files_below;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A buffer of 1024 bytes holds the short lines of these tests, so they stay off the disk until
// something forces them out.
LoggerConfig small_config(const fs::path& dir) {
    LoggerConfig config;
    config.log_dir = dir;
    config.write_buffer_bytes = 1024;
    return config;
}

// The text carries its own newline, as the writer adds none.
LogLine line_for(const fs::path& path, std::string text) {
    return LogLine{path, std::move(text)};
}

TEST(RotatedLogPath, AppendsTheNumber) {
    EXPECT_EQ(rotated_log_path("/l/a/12-13.log", 1), "/l/a/12-13.log.1");
    EXPECT_EQ(rotated_log_path("/l/a/12-13.log", 8), "/l/a/12-13.log.8");
}

TEST(LogWriter, FirstLineCreatesFoldersAndFileLaterLinesAppend) {
    TempDir tmp;
    fs::path file = tmp.path() / "logs" / "zorv_biz" / "person" / "12-13.log";
    write_file(tmp.path() / "logs" / "zorv_biz" / "person" / "other.log", "");
    {
        LogWriter writer(small_config(tmp.path() / "logs"));
        ASSERT_TRUE(writer.write(line_for(file, "one\n")).has_value());
        ASSERT_TRUE(writer.write(line_for(file, "two\n")).has_value());
        EXPECT_EQ(writer.open_file_count(), 1u);
        EXPECT_EQ(read_file(file), "");  // still in the buffer
        writer.flush_buffers();          // what a quiet queue triggers
        EXPECT_EQ(read_file(file), "one\ntwo\n");
        EXPECT_TRUE(writer.is_open(file));  // flushing keeps files open
        ASSERT_TRUE(writer.write(line_for(file, "three\n")).has_value());
    }
    // Closing the writer flushes too; a new writer appends after what is there.
    EXPECT_EQ(read_file(file), "one\ntwo\nthree\n");
    // The first writer is gone by now, and its end wrote "three" out. This one is still alive at
    // the last read, so it needs close_all().
    LogWriter writer(small_config(tmp.path() / "logs"));
    ASSERT_TRUE(writer.write(line_for(file, "four\n")).has_value());
    writer.close_all();
    EXPECT_EQ(read_file(file), "one\ntwo\nthree\nfour\n");
}

// With 10 bytes of buffer, the first 6 byte line fits. The second would make 12, so the first is
// spilled and the second takes its place. The last line has 30 bytes and can never fit: the buffer
// goes out ahead of it, which keeps the order, and the line follows directly without a flush.
TEST(LogWriter, BufferSpillsWhenFullAndLongLinesGoStraightThrough) {
    TempDir tmp;
    fs::path file = tmp.path() / "a" / "01-01.log";
    LoggerConfig config = small_config(tmp.path());
    config.write_buffer_bytes = 10;
    LogWriter writer(config);
    ASSERT_TRUE(writer.write(line_for(file, "12345\n")).has_value());
    EXPECT_EQ(read_file(file), "");
    ASSERT_TRUE(writer.write(line_for(file, "abcde\n")).has_value());  // does not fit: spill first
    EXPECT_EQ(read_file(file), "12345\n");
    ASSERT_TRUE(writer.write(line_for(file, "a line longer than the buffer\n")).has_value());
    EXPECT_EQ(read_file(file), "12345\nabcde\na line longer than the buffer\n");
}

// Opening the 129th file closes s0, the one written longest ago, and closing it flushes its line.
// Each "first" line has 6 bytes against a buffer of 64, so an open file shows nothing on disk yet.
TEST(LogWriter, KeepsAtMostMaxOpenFilesAndClosesTheLeastRecent) {
    TempDir tmp;
    LoggerConfig config = small_config(tmp.path());
    config.max_open_files = 128;
    config.write_buffer_bytes = 64;
    auto path = [&](int i) { return tmp.path() / ("s" + std::to_string(i)) / "01-01.log"; };
    LogWriter writer(config);
    for (int i = 0; i < 129; ++i) ASSERT_TRUE(writer.write(line_for(path(i), "first\n")));

    EXPECT_EQ(writer.open_file_count(), 128u);
    EXPECT_FALSE(writer.is_open(path(0)));
    EXPECT_EQ(read_file(path(0)), "first\n");  // flushed when it was closed
    EXPECT_EQ(read_file(path(1)), "");         // the others still buffer
    EXPECT_TRUE(writer.is_open(path(128)));

    // A later line reopens and appends; now s1 is the least recently written.
    ASSERT_TRUE(writer.write(line_for(path(0), "again\n")));
    EXPECT_EQ(writer.open_file_count(), 128u);
    EXPECT_FALSE(writer.is_open(path(1)));
    EXPECT_EQ(read_file(path(1)), "first\n");
    writer.flush_buffers();
    EXPECT_EQ(read_file(path(0)), "first\nagain\n");
}

TEST(LogWriter, WritingMovesAFileToTheFrontOfTheRecencyList) {
    TempDir tmp;
    LoggerConfig config = small_config(tmp.path());
    config.max_open_files = 2;
    fs::path a = tmp.path() / "a" / "01-01.log", b = tmp.path() / "b" / "01-01.log",
             c = tmp.path() / "c" / "01-01.log";
    LogWriter writer(config);
    ASSERT_TRUE(writer.write(line_for(a, "a\n")));
    ASSERT_TRUE(writer.write(line_for(b, "b\n")));
    // This second write makes b the least recent. If the order of opening counted, c would push
    // out a instead.
    ASSERT_TRUE(writer.write(line_for(a, "a\n")));
    ASSERT_TRUE(writer.write(line_for(c, "c\n")));
    EXPECT_TRUE(writer.is_open(a));
    EXPECT_FALSE(writer.is_open(b));
}

// The size found at opening counts: 944 plus a line of 100 makes 1044, past the limit of 1000. The
// line stays whole in the old file, which is flushed and renamed to .1 while the others move up by
// one, so "old7" ends at .8 and "old8" is gone. No live file exists until the next line creates
// it.
TEST(LogWriter, RotatesAFileThatReachesTheLimit) {
    TempDir tmp;
    LoggerConfig config = small_config(tmp.path());
    config.max_file_bytes = 1000;
    fs::path file = tmp.path() / "a" / "b" / "12-13.log";
    write_file(file, std::string(944, 'x'));  // 56 bytes short of the limit
    for (int n = 1; n <= 8; ++n) write_file(rotated_log_path(file, n), "old" + std::to_string(n));

    LogWriter writer(config);
    std::string line = std::string(99, 'y') + "\n";
    ASSERT_TRUE(writer.write(line_for(file, line)));

    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(writer.is_open(file));
    EXPECT_EQ(read_file(rotated_log_path(file, 1)), std::string(944, 'x') + line);
    for (int n = 2; n <= 8; ++n)
        EXPECT_EQ(read_file(rotated_log_path(file, n)), "old" + std::to_string(n - 1));
    EXPECT_FALSE(fs::exists(rotated_log_path(file, 9)));  // the eighth was deleted

    ASSERT_TRUE(writer.write(line_for(file, "next\n")));
    writer.flush_buffers();
    EXPECT_EQ(read_file(file), "next\n");
}

TEST(LogWriter, RotationCountsLinesWrittenSinceOpening) {
    TempDir tmp;
    LoggerConfig config = small_config(tmp.path());
    config.max_file_bytes = 20;
    config.max_rotated_files = 2;
    fs::path file = tmp.path() / "a" / "01-01.log";
    LogWriter writer(config);
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(writer.write(line_for(file, "0123456789\n")));
    writer.flush_buffers();
    // Two lines (22 bytes) fill a file; the ninth line starts a new live file.
    EXPECT_EQ(testing::files_below(tmp.path()),
              (std::vector<std::string>{"a/01-01.log", "a/01-01.log.1", "a/01-01.log.2"}));
    EXPECT_EQ(read_file(file), "0123456789\n");
    EXPECT_EQ(read_file(rotated_log_path(file, 1)), "0123456789\n0123456789\n");
}

// Every line is over the limit by itself, but with no rotated files allowed nothing may be renamed
// or lost. The 33 bytes would fit the buffer, yet the read finds them without a flush, so reaching
// the limit writes them out.
TEST(LogWriter, NoRotatedFilesKeepsAppendingToTheSameFile) {
    TempDir tmp;
    LoggerConfig config = small_config(tmp.path());
    config.max_file_bytes = 10;
    config.max_rotated_files = 0;
    fs::path file = tmp.path() / "a" / "01-01.log";
    LogWriter writer(config);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.write(line_for(file, "0123456789\n")));
    EXPECT_EQ(read_file(file), "0123456789\n0123456789\n0123456789\n");
    EXPECT_EQ(files_below(tmp.path()), std::vector<std::string>{"a/01-01.log"});
}

TEST(LogWriter, ReportsFailuresAndGoesOn) {
    TempDir tmp;
    write_file(tmp.path() / "not_a_dir", "");
    LogWriter writer(small_config(tmp.path()));
    auto blocked = writer.write(line_for(tmp.path() / "not_a_dir" / "a" / "01-01.log", "x\n"));
    ASSERT_FALSE(blocked.has_value());
    // A NUL would cut the path short at the system call: refused instead.
    auto nul = writer.write(line_for(tmp.path() / std::string("a\0b", 3) / "01-01.log", "x\n"));
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error(), std::errc::invalid_argument);
    EXPECT_EQ(files_below(tmp.path()), std::vector<std::string>{"not_a_dir"});

    // The same writer has to go on working after both failures.
    ASSERT_TRUE(writer.write(line_for(tmp.path() / "ok" / "01-01.log", "fine\n")));
    writer.flush_buffers();
    EXPECT_EQ(read_file(tmp.path() / "ok" / "01-01.log"), "fine\n");
}

// The queue is closed before the loop starts, which lets the loop run on the test's own thread and
// return. The failing lines sit between two good ones, so "2" on disk shows that a failure does
// not end the loop.
TEST(LogDrainLoop, WritesEverythingQueuedBeforeCloseAndReportsFailures) {
    TempDir tmp;
    fs::path blocked_dir = tmp.path() / "blocked";
    write_file(blocked_dir, "a file where a folder should be");
    LoggerConfig config = small_config(tmp.path());
    LogQueue queue(16);
    fs::path good = tmp.path() / "a" / "b" / "01-01.log";
    ASSERT_TRUE(queue.try_offer(line_for(good, "1\n")));
    ASSERT_TRUE(queue.try_offer(line_for(blocked_dir / "x" / "01-01.log", "lost\n")));
    ASSERT_TRUE(queue.try_offer(line_for(blocked_dir / "y" / "01-01.log", "lost\n")));
    ASSERT_TRUE(queue.try_offer(line_for(good, "2\n")));
    queue.close();

    CapturedLines errors;
    log_drain_loop(queue, config, errors.sink());  // returns once the queue is drained

    EXPECT_EQ(read_file(good), "1\n2\n");
    auto reported = errors.lines();
    ASSERT_EQ(reported.size(), 2u);  // one message for each lost line
    for (const auto& line : reported) {
        EXPECT_EQ(line.rfind("zorv-logger: write failed: ", 0), 0u) << line;
        EXPECT_EQ(line.back(), '\n');
        // One newline, at the end, means that the error text cannot split a report into two lines.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    }
}

// Syncing at the stop comes on top of flushing the buffers and must not replace it. The sink
// discards its lines, so the file content alone decides.
TEST(LogDrainLoop, SyncOnStopStillWritesEverything) {
    TempDir tmp;
    LoggerConfig config = small_config(tmp.path());
    config.sync_on_stop = true;
    LogQueue queue(4);
    fs::path file = tmp.path() / "a" / "01-01.log";
    ASSERT_TRUE(queue.try_offer(line_for(file, "kept\n")));
    queue.close();
    log_drain_loop(queue, config, [](std::string_view) {});
    EXPECT_EQ(read_file(file), "kept\n");
}

}  // namespace
}  // namespace zorv::log_writer_test
