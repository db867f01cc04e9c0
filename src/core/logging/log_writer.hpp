#pragma once
// The one place where the file logger touches the file system: appends lines
// through per-file buffers, keeps a bounded set of files open, rotates files
// that grow too large and flushes when the queue goes quiet.

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>

#include "core/expected.hpp"
#include "core/logging/bounded_queue.hpp"
#include "core/logging/line_sink.hpp"
#include "core/logging/log_line.hpp"
#include "core/logging/logger_config.hpp"

namespace zorv {

using LogQueue = BoundedQueue<LogLine>;

// The path with "." and n appended: 12-13.log -> 12-13.log.1
std::filesystem::path rotated_log_path(const std::filesystem::path& path, std::size_t n);

// Owned by the writer thread alone, so nothing here is locked.
class LogWriter {
  public:
    explicit LogWriter(LoggerConfig config);
    ~LogWriter();  // flushes every buffer and closes every file
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Appends one line to its file, opening (and creating) the file on its
    // first line and rotating it once it reaches max_file_bytes.
    Expected<Ok, std::error_code> write(const LogLine& line);

    // Writes every buffer to its file, ignoring errors; files stay open.
    void flush_buffers();
    // flush_buffers, then syncs every open file to disk; errors are ignored.
    void flush_all();
    // flush_buffers, then closes every file.
    void close_all();

    std::size_t open_file_count() const { return files_.size(); }
    bool is_open(const std::filesystem::path& path) const {
        return files_.count(path.string()) != 0;
    }

  private:
    struct OpenFile;
    using FileTable = std::unordered_map<std::string, std::unique_ptr<OpenFile>>;

    Expected<OpenFile*, std::error_code> open(const std::string& path);
    void close(FileTable::iterator entry);
    Expected<Ok, std::error_code> rotate(FileTable::iterator entry);

    LoggerConfig config_;
    FileTable files_;
    std::list<std::string> recency_;  // open paths, most recently written first
};

// The writer thread's body: takes lines off the queue until it is closed and
// empty, flushing whenever no line came for flush_interval_ms. Write failures
// go to `errors` as "zorv-logger: write failed: ..." lines.
void log_drain_loop(LogQueue& queue, const LoggerConfig& config, const LineSink& errors);

}  // namespace zorv
