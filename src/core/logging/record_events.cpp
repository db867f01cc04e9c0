/*
 * Reports each event twice: at once as lines through the standard-error sink and, if the lookup
 * answers with a logger, as log records. error, info and detail print before they ask for the
 * logger, so an event is shown even when there is none. The lookup runs anew for each event, which
 * lets a logger that appears later be picked up. The free functions at the end forward to one
 * shared object bound to standard error and the global logger.
 */
#include "core/logging/record_events.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace zorv {
namespace {

constexpr std::size_t kShownDetailBytes = 500;
constexpr std::string_view kRule = "============================================================";

// ICU's alphabetic property does not cover ordinary digits, so the three number categories are
// tested as well: 'é' and '7' pass, '-' and '.' do not.
bool is_letter_or_digit(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// "order-item" gives zorv_biz.order_item and "a.b" gives zorv_biz.a_b, so the entity type adds no
// further dot. Types that differ only in replaced characters share one source name.
std::string log_source_name(std::string_view entity_type) {
    std::string out = "zorv_biz.";
    for_each_code_point(entity_type, [&](std::int32_t c, std::string_view bytes) {
        // A negative c is kept away from the ICU lookups and becomes "_" as well.
        if (c >= 0 && is_letter_or_digit(c)) {
            out += bytes;
        } else {
            out += '_';
        }
    });
    return out;
}

// The clock is held by reference and must outlive this object.
RecordEventLog::RecordEventLog(LineSink stderr_lines, LoggerLookup logger, const Clock& clock)
    : stderr_lines_(std::move(stderr_lines)), logger_(std::move(logger)), clock_(clock) {}

// The names come from request paths and the texts from records: the sink
// escapes them, so they cannot forge extra lines on standard error.
void RecordEventLog::header(std::string_view entity_type, std::string_view entity_id,
                            std::string_view category, std::string_view text) const {
    stderr_lines_(fmt::format("[{}/{}/{}] {}", entity_type, entity_id, category, text));
}

void RecordEventLog::record(const Logger& logger, std::string_view entity_type,
                            std::string_view entity_id, std::string_view category,
                            std::uint8_t level, std::string message) const {
    LogRecord record;
    record.src = log_source_name(entity_type);
    record.metadata = {fmt::format("entity_id:{}", entity_id),
                       fmt::format("category:{}", category)};
    record.message = std::move(message);
    record.aux = 0;
    record.timestamp = static_cast<std::uint32_t>(clock_.unix_seconds());
    record.level = level;
    logger.log(std::move(record));
}

void RecordEventLog::error(std::string_view entity_type, std::string_view entity_id,
                           std::string_view category, std::string_view message) const {
    header(entity_type, entity_id, category, fmt::format("ERROR: {}", message));
    // Errors are recorded at level 254; the messages of info and detail use 10.
    if (const Logger* logger = logger_())
        record(*logger, entity_type, entity_id, category, 254,
               fmt::format("[{}][{}] ERROR: {}", entity_id, category, message));
}

void RecordEventLog::info(std::string_view entity_type, std::string_view entity_id,
                          std::string_view category, std::string_view message) const {
    header(entity_type, entity_id, category, message);
    if (const Logger* logger = logger_())
        record(*logger, entity_type, entity_id, category, 10,
               fmt::format("[{}][{}] {}", entity_id, category, message));
}

void RecordEventLog::detail(std::string_view entity_type, std::string_view entity_id,
                            std::string_view category, std::string_view message,
                            std::string_view detail) const {
    header(entity_type, entity_id, category, message);
    stderr_lines_(kRule);
    // The limit counts bytes: 500 are shown whole and 501 are cut, and so are 300 two-byte
    // letters, which make 600.
    if (detail.size() <= kShownDetailBytes) {
        stderr_lines_(detail);
    } else {
        stderr_lines_(fmt::format("{}...", cut_on_char_boundary(detail, kShownDetailBytes)));
        stderr_lines_(fmt::format("(truncated, {} total chars)", detail.size()));
    }
    stderr_lines_(kRule);
    // One lookup serves both records, so the message and its detail go to the same logger, message
    // first.
    if (const Logger* logger = logger_()) {
        record(*logger, entity_type, entity_id, category, 10,
               fmt::format("[{}][{}] {}", entity_id, category, message));
        record(*logger, entity_type, entity_id, category, 0,
               fmt::format("[{}][{}] DETAIL: {}", entity_id, category, detail));
    }
}

namespace {

const RecordEventLog& program_record_events() {
    // Built on the first call, and only once even if several threads arrive together, as the
    // language guarantees for local statics.
    static const RecordEventLog events(write_stderr, global_logger);
    return events;
}

}  // namespace

void log_error(std::string_view entity_type, std::string_view entity_id, std::string_view category,
               std::string_view message) {
    program_record_events().error(entity_type, entity_id, category, message);
}

void log_info(std::string_view entity_type, std::string_view entity_id, std::string_view category,
              std::string_view message) {
    program_record_events().info(entity_type, entity_id, category, message);
}

void log_detail(std::string_view entity_type, std::string_view entity_id, std::string_view category,
                std::string_view message, std::string_view detail) {
    program_record_events().detail(entity_type, entity_id, category, message, detail);
}

}  // namespace zorv
