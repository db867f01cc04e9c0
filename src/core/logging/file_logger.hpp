#pragma once
// The process-wide file logger: any thread hands it records, the calling
// thread decides and formats, and one writer thread appends the lines to dated
// log files. Logging never blocks and never fails out loud: a record that
// cannot be taken is dropped.

#include <memory>

#include "core/clock.hpp"
#include "core/expected.hpp"
#include "core/logging/line_sink.hpp"
#include "core/logging/log_line.hpp"
#include "core/logging/logger_config.hpp"
#include "core/logging/logger_error.hpp"

namespace zorv {

// A shared handle: copies write to the same files through the same writer.
// The writer thread stops when shutdown() is called or the last handle goes.
class Logger {
  public:
    // Starts the writer thread "zorv-logger"; fails only when it cannot be
    // started (Io). The clock gives the file date, the rate limit's "now" and
    // the time of records without one; it must outlive the logger. Write
    // failures of the writer thread go to `writer_errors`.
    static Expected<Logger, LoggerError> create(LoggerConfig config,
                                                const Clock& clock = system_clock(),
                                                LineSink writer_errors = write_stderr);

    // Drops the record when its message is over 2048 bytes, its source is
    // over its rate, its source is not one to three plain dotted parts, the
    // queue is full or the logger has shut down.
    void log(LogRecord record) const;

    // Refuses further records, lets the writer write every line still queued,
    // flush every buffer and stop, and waits for it. Safe to call again.
    void shutdown() const;

    const LoggerConfig& config() const;

  private:
    struct State;
    explicit Logger(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

// The one global logger, created on the first call from logger_default_config;
// a failure to create it stops the process. Concurrent first calls wait for
// the one creation.
const Logger& init_global_logger();

// The global logger once init_global_logger has completed, else null.
const Logger* global_logger();

// Writes out everything queued for the global logger and stops its writer;
// called on the way out of the process. Does nothing when there is none.
void shutdown_global_logger();

}  // namespace zorv
