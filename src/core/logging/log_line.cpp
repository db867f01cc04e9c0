/*
 * Works out which file a record belongs to and the line written there, without touching the disk.
 * The two column builders clean and escape their text before format_log_line puts the separators
 * in, so the four tabs and the final line break are the only raw ones in a line.
 */
#include "core/logging/log_line.hpp"

#include <fmt/format.h>

#include "core/log_escape.hpp"
#include "core/unicode_text.hpp"

namespace zorv {

std::string log_file_name(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Without this, a time one second before 1970 would give "12-31.log".
    if (now < system_clock::time_point{}) now = system_clock::time_point{};
    year_month_day date{floor<days>(now)};
    return fmt::format("{:02}-{:02}.log", static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

Expected<std::filesystem::path, LoggerError> log_file_path(const std::filesystem::path& log_dir,
                                                           std::string_view src,
                                                           std::string_view file_name) {
    if (src.empty()) return unexpected(LoggerError::invalid_src(std::string(src)));
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        // For "a.b" the parts are [0, 1) and [2, end). When no point is left, npos - start exceeds
        // what remains and substr stops at the end. "a." leaves an empty last part, which is
        // refused.
        std::size_t point = src.find('.', start);
        std::string_view part = src.substr(start, point - start);
        // A part cannot be "..", as its points would split it into empty parts, and a leading
        // slash would make the /= below discard log_dir.
        if (part.empty() || part.find_first_of("/\\") != std::string_view::npos)
            return unexpected(LoggerError::invalid_src(std::string(src)));
        parts.push_back(part);
        if (point == std::string_view::npos) break;
        start = point + 1;
    }
    // Counted after the loop, so the error carries the full number of parts.
    if (parts.size() > 3)
        return unexpected(LoggerError::src_too_deep(std::string(src), parts.size()));
    std::filesystem::path path = log_dir;
    for (std::string_view part : parts) path /= part;
    path /= file_name;
    return path;
}

namespace {

// The item without White_Space characters and commas, the rest escaped for
// the log (a control character or a byte that is not UTF-8 as "\xHH").
void append_cleaned(std::string& out, std::string_view item) {
    for_each_code_point(item, [&](std::int32_t c, std::string_view bytes) {
        if (c != ',' && !is_unicode_white_space(c)) append_log_text(out, bytes);
    });
}

}  // namespace

std::string metadata_column(const std::vector<std::string>& metadata) {
    if (metadata.empty()) return "-";
    std::string out;
    // An item that cleans to nothing still keeps its place: "a b" and "," give "ab,".
    for (std::size_t i = 0; i < metadata.size(); ++i) {
        if (i > 0) out += ',';
        append_cleaned(out, metadata[i]);
    }
    return out;
}

std::string message_column(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    std::size_t run = 0;  // where the text not yet written begins
    // Text is escaped in whole runs, because a multi-byte character handed over byte by byte would
    // be taken for invalid UTF-8. Tab, CR and LF never occur inside such a character, so cutting
    // there splits none.
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c != '\t' && c != '\r' && c != '\n') continue;
        append_log_text(out, message.substr(run, i - run));
        if (c == '\t') {
            out += ' ';
        } else {
            // CR LF is one break: "a\r\nb" becomes "a[BR]b", while "a\n\nb" gets two.
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
            out += "[BR]";
        }
        run = i + 1;
    }
    append_log_text(out, message.substr(run));
    return out;
}

std::string format_log_line(std::uint32_t timestamp, std::uint32_t aux, std::uint8_t level,
                            const std::vector<std::string>& metadata, std::string_view message) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\n", timestamp, aux, level, metadata_column(metadata),
                       message_column(message));
}

}  // namespace zorv
