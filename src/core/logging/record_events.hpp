#pragma once
// Reporting an event about one record: a line on standard error at once and,
// once the global file logger exists, records in the log file of the record's
// entity type.

#include <functional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/logging/file_logger.hpp"
#include "core/logging/line_sink.hpp"

namespace zorv {

// "zorv_biz.{}" with every character of the entity type that is not a
// (Unicode) letter or digit replaced by "_", so it names one folder.
std::string log_source_name(std::string_view entity_type);

// The record-event functions with their outputs chosen: standard error and
// the global logger in the program, capturing ones in tests.
class RecordEventLog {
  public:
    // Answers the logger to write records to, or null for none.
    using LoggerLookup = std::function<const Logger*()>;

    RecordEventLog(LineSink stderr_lines, LoggerLookup logger, const Clock& clock = system_clock());

    void error(std::string_view entity_type, std::string_view entity_id, std::string_view category,
               std::string_view message) const;
    void info(std::string_view entity_type, std::string_view entity_id, std::string_view category,
              std::string_view message) const;
    // Also shows the detail between two rules on standard error, on one line
    // (its line breaks escaped) cut to 500 bytes, and logs it whole as a
    // separate level-0 record.
    void detail(std::string_view entity_type, std::string_view entity_id, std::string_view category,
                std::string_view message, std::string_view detail) const;

  private:
    void header(std::string_view entity_type, std::string_view entity_id, std::string_view category,
                std::string_view text) const;
    void record(const Logger& logger, std::string_view entity_type, std::string_view entity_id,
                std::string_view category, std::uint8_t level, std::string message) const;

    LineSink stderr_lines_;
    LoggerLookup logger_;
    const Clock& clock_;
};

// Standard error and the global logger.
void log_error(std::string_view entity_type, std::string_view entity_id, std::string_view category,
               std::string_view message);
void log_info(std::string_view entity_type, std::string_view entity_id, std::string_view category,
              std::string_view message);
void log_detail(std::string_view entity_type, std::string_view entity_id, std::string_view category,
                std::string_view message, std::string_view detail);

}  // namespace zorv
