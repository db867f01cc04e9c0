#include "ai/flow_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include "core/app_error.hpp"
#include "core/file_io.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace zorv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSectionSeparator = "\n---\n";
// What the writer puts before each message section.
constexpr std::string_view kSectionLead = "\n---\n\n";

FlowError os_failure(const std::error_code& error) {
    return FlowError{os_error_text(error)};
}

FlowResult<Ok> check_context_names(std::string_view context_type, std::string_view context_id) {
    if (is_flow_folder_name(context_type) && is_flow_folder_name(context_id)) return Ok{};
    return unexpected(
        FlowError{"Invalid flow context: the context type and id must each name "
                  "one folder"});
}

// Lines end at "\n"; the "\r"s right before it belong to the line end.
// `file_text`: a line "---" before two or more "\r"s is no section separator
// (files written before every such line was escaped hold it as content): it
// becomes "\\---", which reads as the content line "---".
std::string without_carriage_returns(std::string_view text, bool file_text = false) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            out += line;
            break;
        }
        const std::size_t full = line.size();
        while (line.ends_with('\r')) line.remove_suffix(1);
        if (file_text && line == "---" && full - line.size() >= 2) out += '\\';
        out += line;
        out += '\n';
        text.remove_prefix(end + 1);
    }
    return out;
}

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + separator.size());
    }
}

std::optional<FlowMessageType> actor_type(std::string_view word) {
    std::string upper = to_upper_unicode(word);
    if (upper == "USER") return FlowMessageType::User;
    if (upper == "LLM" || upper == "ASSISTANT") return FlowMessageType::Llm;
    if (upper == "SYSTEM") return FlowMessageType::System;
    if (upper == "LOG") return FlowMessageType::Log;
    return std::nullopt;
}

// Whether a content line, without the "\r"s at its end (which the reader
// drops with the line feed after them), is backslashes (any number, none
// included) followed by "---": the lines that are escaped, so that no content
// line reads as the section separator.
bool is_separator_like(std::string_view line, std::size_t least_backslashes) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.ends_with("---")) return false;
    line.remove_suffix(3);
    return line.size() >= least_backslashes &&
           line.find_first_not_of('\\') == std::string_view::npos;
}

// Calls `each` with every line of the text (the text without its "\n"s; "" has
// one empty line).
template <class Each>
void for_each_line(std::string_view text, Each each) {
    while (true) {
        const auto end = text.find('\n');
        each(text.substr(0, end));
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Appends the content as written: every separator-like line gains one backslash.
void append_escaped_content(std::string& out, std::string_view content) {
    bool first = true;
    for_each_line(content, [&](std::string_view line) {
        if (!first) out += '\n';
        first = false;
        if (is_separator_like(line, 0)) out += '\\';
        out += line;
    });
}

// One content line as read: the escape of `append_escaped_content` taken off again.
std::string_view unescape_content_line(std::string_view line) {
    if (is_separator_like(line, 1)) line.remove_prefix(1);
    return line;
}

// One message section, trimmed at its start only: the end of its last content
// line is part of the content, which is trimmed once its escapes are undone.
// nullopt when it does not read as a message.
std::optional<FlowMessage> parse_message_section(std::string_view section, FlowTime loaded_at) {
    // The header line reads as it did when the whole section was trimmed.
    std::string_view head = trim_unicode(section);
    head = head.substr(0, head.find('\n'));
    if (!head.starts_with("### ")) return std::nullopt;  // invalid section header
    head.remove_prefix(4);
    auto blank = head.find(' ');
    std::string_view actor = head.substr(0, blank);
    auto type = actor_type(actor);
    if (!type) return std::nullopt;  // unknown actor

    FlowMessage message;
    message.message_type = *type;
    message.timestamp = loaded_at;
    if (blank != std::string_view::npos) {
        std::string_view rest = head.substr(blank + 1);
        auto open = rest.find('[');
        auto close = rest.find(']');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open)
            message.user = std::string(rest.substr(open + 1, close - open - 1));
        if (auto time = parse_flow_time(trim_unicode(rest.substr(0, open))))
            message.timestamp = *time;
    }

    // The content: the lines after the header line, empty ones at the start skipped.
    const auto header_end = section.find('\n');
    std::string_view body =
        header_end == std::string_view::npos ? std::string_view() : section.substr(header_end + 1);
    while (body.starts_with('\n')) body.remove_prefix(1);
    std::string content;
    content.reserve(body.size());
    bool first = true;
    for_each_line(body, [&](std::string_view line) {
        if (!first) content += '\n';
        first = false;
        content += unescape_content_line(line);
    });
    const std::string_view kept = trim_unicode(content);
    const auto kept_start = static_cast<std::size_t>(kept.data() - content.data());
    content.erase(kept_start + kept.size());
    content.erase(0, kept_start);
    message.content = std::move(content);
    return message;
}

void read_header_section(std::string_view section, Flow& flow) {
    for (std::string_view line : split(section, "\n")) {
        if (line.starts_with("Created: ")) {
            if (auto t = parse_flow_time(line.substr(9))) flow.created = *t;
        } else if (line.starts_with("Updated: ")) {
            if (auto t = parse_flow_time(line.substr(9))) flow.updated = *t;
        }
    }
}

// Reads up to `digits_max` decimal digits (at least one) into `value`.
bool read_number(std::string_view& text, int digits_max, int& value) {
    int n = 0;
    value = 0;
    while (n < digits_max && !text.empty() && text.front() >= '0' && text.front() <= '9') {
        value = value * 10 + (text.front() - '0');
        text.remove_prefix(1);
        ++n;
    }
    return n > 0;
}

bool read_char(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// Writes a flow's text whole; `placed` receives the status of the file written.
FlowResult<Ok> write_flow_text(const fs::path& root, const Flow& flow, std::string_view text,
                               bool exclusive, struct stat* placed = nullptr) {
    if (auto names = check_context_names(flow.context_type, flow.context_id); !names) return names;
    std::error_code error;
    fs::create_directories(flow_folder_path(root, flow.context_type, flow.context_id), error);
    if (error) return unexpected(os_failure(error));
    fs::path file = flow_file_path(root, flow.context_type, flow.context_id, flow.number);
    auto written = write_file_atomically(
        file, text, exclusive ? WriteMode::CreateNew : WriteMode::Replace, placed);
    if (written) return Ok{};
    if (exclusive && written.error() == std::errc::file_exists)
        return unexpected(FlowError{fmt::format("Flow file exists already: {}", file.string())});
    return unexpected(os_failure(written.error()));
}

FlowResult<Ok> write_flow(const fs::path& root, const Flow& flow, bool exclusive) {
    return write_flow_text(root, flow, render_flow(flow), exclusive);
}

struct OpenedFlowFile {
    fs::path path;
    OpenedFile file;
    bool writable = false;
};

// Opens flow `number`'s file, which must be a regular file (links to one are
// followed); never blocks, whatever lies there. "Flow not found: ..." when
// nothing does.
FlowResult<OpenedFlowFile> open_flow_file(const fs::path& root, std::string_view context_type,
                                          std::string_view context_id, std::uint32_t number,
                                          OpenFor purpose) {
    OpenedFlowFile opened;
    opened.path = flow_file_path(root, context_type, context_id, number);
    const auto not_regular = [&] {
        return unexpected(
            FlowError{fmt::format("Flow file is not a regular file: {}", opened.path.string())});
    };
    // Looked at before it is opened, so that a device is not even opened.
    struct stat st {};
    if (::stat(opened.path.c_str(), &st) != 0)
        return unexpected(
            FlowError{fmt::format("Flow not found: {}/{}/{}", context_type, context_id, number)});
    if (S_ISDIR(st.st_mode)) return unexpected(os_failure({EISDIR, std::generic_category()}));
    if (!S_ISREG(st.st_mode)) return not_regular();
    auto file = open_regular_file(opened.path, purpose);
    opened.writable = purpose == OpenFor::ReadingAndWriting && file.has_value();
    // A file that may be read but not written is still replaced whole.
    if (!file && purpose == OpenFor::ReadingAndWriting &&
        (file.error() == std::errc::permission_denied ||
         file.error() == std::errc::read_only_file_system ||
         file.error() == std::errc::text_file_busy))
        file = open_regular_file(opened.path, OpenFor::Reading);
    if (!file) {
        if (file.error() == std::errc::invalid_argument) return not_regular();
        return unexpected(os_failure(file.error()));
    }
    opened.file = std::move(*file);
    return opened;
}

// The opened flow file's text, at most `max_bytes` of it, which must be UTF-8.
FlowResult<std::string> read_flow_text(const OpenedFlowFile& opened, std::uint64_t max_bytes) {
    auto text = read_open_file(opened.file.handle.get(), max_bytes);
    if (!text && text.error() == std::errc::file_too_large)
        return unexpected(FlowError{
            fmt::format("Flow file is larger than {} bytes: {}", max_bytes, opened.path.string())});
    if (!text) return unexpected(os_failure(text.error()));
    if (!is_valid_utf8(*text))
        return unexpected(
            FlowError{fmt::format("Flow file is not UTF-8: {}", opened.path.string())});
    return std::move(*text);
}

}  // namespace

std::string_view flow_message_word(FlowMessageType type) {
    switch (type) {
        case FlowMessageType::User:
            return "USER";
        case FlowMessageType::Llm:
            return "LLM";
        case FlowMessageType::System:
            return "SYSTEM";
        case FlowMessageType::Log:
            return "LOG";
    }
    return "LOG";
}

bool is_flow_folder_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

fs::path flow_folder_path(const fs::path& root, std::string_view context_type,
                          std::string_view context_id) {
    return root / "flows" / fs::path(context_type) / fs::path(context_id);
}

fs::path flow_file_path(const fs::path& root, std::string_view context_type,
                        std::string_view context_id, std::uint32_t number) {
    return flow_folder_path(root, context_type, context_id) / fmt::format("{}.md", number);
}

std::optional<std::uint32_t> flow_number_of(std::string_view name) {
    if (!name.ends_with(".md")) return std::nullopt;
    name.remove_suffix(3);
    if (name.starts_with('+')) name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

FlowResult<std::optional<std::uint32_t>> highest_flow_number(const fs::path& root,
                                                             std::string_view context_type,
                                                             std::string_view context_id) {
    if (!check_context_names(context_type, context_id)) return std::optional<std::uint32_t>{};
    fs::path folder = flow_folder_path(root, context_type, context_id);
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) {
        // A context without a folder has no flow yet; any other failure
        // could hide existing flows.
        if (error == std::errc::no_such_file_or_directory) return std::optional<std::uint32_t>{};
        return unexpected(os_failure(error));
    }
    std::optional<std::uint32_t> highest;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name)) continue;
        if (auto n = flow_number_of(name); n && (!highest || *n > *highest)) highest = n;
    }
    if (error) return unexpected(os_failure(error));
    return highest;
}

FlowResult<std::uint32_t> next_flow_number(const fs::path& root, std::string_view context_type,
                                           std::string_view context_id) {
    auto highest = highest_flow_number(root, context_type, context_id);
    if (!highest) return unexpected(std::move(highest.error()));
    if (!*highest) return std::uint32_t{1};
    if (**highest == UINT32_MAX)
        return unexpected(FlowError{"No flow number is left after 4294967295"});
    return **highest + 1;
}

std::string format_flow_time(FlowTime time) {
    using namespace std::chrono;
    auto seconds = floor<std::chrono::seconds>(time);
    auto days = floor<std::chrono::days>(seconds);
    year_month_day date(days);
    hh_mm_ss clock(seconds - days);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::optional<FlowTime> parse_flow_time(std::string_view text) {
    while (text.ends_with(" UTC")) text.remove_suffix(4);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t year_digits = text.size();
    if (!read_number(text, 4, year)) return std::nullopt;
    year_digits -= text.size();
    if (year_digits != 4 || !read_char(text, '-') || !read_number(text, 2, month) ||
        !read_char(text, '-') || !read_number(text, 2, day) || !read_char(text, ' ') ||
        !read_number(text, 2, hour) || !read_char(text, ':') || !read_number(text, 2, minute) ||
        !read_char(text, ':') || !read_number(text, 2, second) || !text.empty())
        return std::nullopt;
    using namespace std::chrono;
    year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    sys_seconds time = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    // The clock counts nanoseconds: it reaches from 1677 to 2262 only.
    if (time < ceil<std::chrono::seconds>(FlowTime::min()) ||
        time > floor<std::chrono::seconds>(FlowTime::max()))
        return std::nullopt;
    return time_point_cast<FlowTime::duration>(time);
}

namespace {

void append_flow_section(std::string& out, const FlowMessage& message) {
    out += "### ";
    out += flow_message_word(message.message_type);
    out += ' ';
    out += format_flow_time(message.timestamp);
    if (message.user) {
        out += " [";
        out += *message.user;
        out += ']';
    }
    out += "\n\n";
    append_escaped_content(out, message.content);
    out += '\n';
}

std::string render_flow_header(const Flow& flow) {
    return fmt::format("# Flow {} - {}/{}\n\nCreated: {}\nUpdated: {}\n\n", flow.number,
                       flow.context_type, flow.context_id, format_flow_time(flow.created),
                       format_flow_time(flow.updated));
}

}  // namespace

std::string render_flow_section(const FlowMessage& message) {
    std::string text;
    append_flow_section(text, message);
    return text;
}

std::string render_flow(const Flow& flow) {
    std::string text = render_flow_header(flow);
    std::size_t size = text.size();
    for (const auto& message : flow.messages) size += message.content.size() + 128;
    text.reserve(size);
    for (const auto& message : flow.messages) {
        text += kSectionLead;
        append_flow_section(text, message);
    }
    return text;
}

Flow parse_flow(std::string_view text, std::string context_type, std::string context_id,
                std::uint32_t number, FlowTime loaded_at) {
    Flow flow{std::move(context_type), std::move(context_id), number, loaded_at, loaded_at, {}};
    // Most files have no carriage return to drop: they are read in place.
    std::string lf_copy;
    if (text.find('\r') != std::string_view::npos) {
        lf_copy = without_carriage_returns(text, /*file_text=*/true);
        text = lf_copy;
    }
    for (std::string_view section : split(text, kSectionSeparator)) {
        std::string_view trimmed = trim_unicode(section);
        if (trimmed.empty()) continue;
        if (trimmed.starts_with("# Flow")) {
            read_header_section(trimmed, flow);
        } else if (auto message = parse_message_section(
                       section.substr(static_cast<std::size_t>(trimmed.data() - section.data())),
                       loaded_at)) {
            flow.messages.push_back(std::move(*message));
        }
    }
    return flow;
}

FlowResult<Flow> create_flow(const fs::path& root, std::string_view context_type,
                             std::string_view context_id, const Clock& clock) {
    if (auto names = check_context_names(context_type, context_id); !names)
        return unexpected(std::move(names.error()));
    auto number = next_flow_number(root, context_type, context_id);
    if (!number) return unexpected(std::move(number.error()));
    FlowTime now = clock.now();
    Flow flow{std::string(context_type), std::string(context_id), *number, now, now, {}};
    if (auto written = write_flow(root, flow, /*exclusive=*/true); !written)
        return unexpected(std::move(written.error()));
    return flow;
}

FlowResult<Flow> load_flow(const fs::path& root, std::string_view context_type,
                           std::string_view context_id, std::uint32_t number, const Clock& clock) {
    if (auto names = check_context_names(context_type, context_id); !names)
        return unexpected(std::move(names.error()));
    auto opened = open_flow_file(root, context_type, context_id, number, OpenFor::Reading);
    if (!opened) return unexpected(std::move(opened.error()));
    auto text = read_flow_text(*opened, kMaxFlowReadBytes);
    if (!text) return unexpected(std::move(text.error()));
    return parse_flow(*text, std::string(context_type), std::string(context_id), number,
                      clock.now());
}

FlowResult<Ok> save_flow(const fs::path& root, const Flow& flow) {
    return write_flow(root, flow, /*exclusive=*/false);
}

FlowResult<Flow> open_current_flow(const fs::path& root, std::string_view context_type,
                                   std::string_view context_id, const Clock& clock) {
    if (auto names = check_context_names(context_type, context_id); !names)
        return unexpected(std::move(names.error()));
    auto highest = highest_flow_number(root, context_type, context_id);
    if (!highest) return unexpected(std::move(highest.error()));
    // Flow 0 is no conversation of its own: the next number is 1 all the same.
    if (!*highest || **highest == 0) return create_flow(root, context_type, context_id, clock);
    return load_flow(root, context_type, context_id, **highest, clock);
}

FlowMessage new_flow_message(FlowMessageType type, std::string content,
                             std::optional<std::string> user, const Clock& clock) {
    if (content.find('\r') != std::string::npos) content = without_carriage_returns(content);
    return FlowMessage{type, std::move(content), clock.now(), std::move(user)};
}

namespace {

// What this process last wrote of a flow folder's current flow file, so that
// the next append may add to that file in place: its identity, size and
// times as the file system gave them after the write, and its first and last
// bytes as written.
struct WrittenFlowFile {
    std::uint32_t number = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    std::string header;          // the header block, as written
    std::size_t updated_at = 0;  // where the Updated time stands in it
    std::string tail;            // the file's last bytes after the header
};

constexpr std::size_t kTailBytes = 256;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void note_status(WrittenFlowFile& written, const struct stat& st) {
    written.device = st.st_dev;
    written.inode = st.st_ino;
    written.size = st.st_size;
    written.modified = st.st_mtim;
    written.changed = st.st_ctim;
}

WrittenFlowFile written_whole(const Flow& flow, std::string_view text, const struct stat& st) {
    WrittenFlowFile written;
    written.number = flow.number;
    note_status(written, st);
    written.header = render_flow_header(flow);
    written.updated_at = written.header.find("\nUpdated: ") + 10;
    // The tail stays clear of the header, whose Updated time changes in place.
    const std::string_view body = text.substr(written.header.size());
    written.tail = std::string(body.substr(body.size() - std::min(body.size(), kTailBytes)));
    return written;
}

bool read_exactly(int fd, std::string& out, std::size_t size, off_t offset) {
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_exactly(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

// Whether the opened file is exactly the one last written: the same file
// (one name only, so no other name sees a change in place), size and times,
// and the same first and last bytes.
bool is_as_written(const OpenedFlowFile& opened, const WrittenFlowFile& written) {
    const struct stat& st = opened.file.status;
    if (!opened.writable || st.st_dev != written.device || st.st_ino != written.inode ||
        st.st_nlink != 1 || st.st_size != written.size ||
        !same_time(st.st_mtim, written.modified) || !same_time(st.st_ctim, written.changed))
        return false;
    const int fd = opened.file.handle.get();
    std::string bytes;
    return read_exactly(fd, bytes, written.header.size(), 0) && bytes == written.header &&
           read_exactly(fd, bytes, written.tail.size(),
                        written.size - static_cast<off_t>(written.tail.size())) &&
           bytes == written.tail;
}

// Adds `sections` at the end of the file and writes the Updated time in
// place; on failure the file is cut back to its old length with its old
// time, as far as the system lets it.
FlowResult<Ok> append_in_place(const OpenedFlowFile& opened, WrittenFlowFile& written,
                               std::string_view sections, std::string_view updated) {
    const int fd = opened.file.handle.get();
    const off_t old_size = written.size;
    const std::string old_updated = written.header.substr(written.updated_at, updated.size());
    const auto at_updated = static_cast<off_t>(written.updated_at);
    if (!write_exactly(fd, sections, old_size) || !write_exactly(fd, updated, at_updated) ||
        ::fdatasync(fd) != 0) {
        const std::error_code error{errno, std::generic_category()};
        (void)!::ftruncate(fd, old_size);
        (void)!write_exactly(fd, old_updated, at_updated);
        (void)!::fdatasync(fd);
        return unexpected(os_failure(error));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unexpected(os_failure({errno, std::generic_category()}));
    note_status(written, st);
    written.header.replace(written.updated_at, updated.size(), updated);
    std::string tail = written.tail;
    tail += sections;
    written.tail = tail.substr(tail.size() - std::min(tail.size(), kTailBytes));
    return Ok{};
}

// One append waiting to be written, and what came of it.
struct PendingAppend {
    std::vector<FlowMessage> messages;
    std::uint64_t bytes = 0;  // what its sections add to a file
    std::optional<FlowResult<Ok>> result;
    bool leads = false;  // handed the writing of the next batch
};

// The appends of one flow folder: at most one thread writes at a time, and
// it writes every append waiting then.
struct FlowAppendQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PendingAppend*> waiting;
    bool writing = false;
    // Touched by the writing thread only.
    std::optional<WrittenFlowFile> last_written;
};

// The queue of every flow folder appended to lately: a queue keeps what its
// folder's file looked like after the last write, so queues stay after
// their appends are done, the idle ones forgotten when there are many.
struct FlowAppendTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<FlowAppendQueue>, std::less<>> queues;
};

constexpr std::size_t kRememberedFlowFolders = 1024;

std::shared_ptr<FlowAppendQueue> flow_append_queue(const fs::path& root,
                                                   std::string_view context_type,
                                                   std::string_view context_id) {
    fs::path folder = flow_folder_path(root, context_type, context_id);
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    const std::string key = (error ? folder : absolute).lexically_normal().string();
    static FlowAppendTable table;
    std::lock_guard guard(table.mutex);
    std::shared_ptr<FlowAppendQueue> queue = table.queues[key];
    if (!queue) {
        queue = std::make_shared<FlowAppendQueue>();
        table.queues[key] = queue;
        // Only the table holds an idle queue.
        if (table.queues.size() > kRememberedFlowFolders)
            std::erase_if(table.queues,
                          [](const auto& entry) { return entry.second.use_count() == 1; });
    }
    return queue;
}

// The flow a batch's next appends go into: the current file, opened, or a
// new flow not yet written.
struct AppendTarget {
    std::uint32_t number = 1;
    std::optional<OpenedFlowFile> existing;
    std::uint64_t size = 0;            // of its file with the messages taken so far
    std::uint64_t empty_size = 0;      // of its file without messages
    std::vector<FlowMessage> taken;    // messages for it, in order
    std::vector<std::size_t> appends;  // the batch's appends among them
};

std::uint64_t empty_flow_size(std::string_view context_type, std::string_view context_id,
                              std::uint32_t number) {
    return render_flow_header(
               {std::string(context_type), std::string(context_id), number, {}, {}, {}})
        .size();
}

// Writes the messages taken for the target: in place onto the file last
// written, else the whole flow.
FlowResult<Ok> write_target(const fs::path& root, std::string_view context_type,
                            std::string_view context_id, AppendTarget& target,
                            std::optional<WrittenFlowFile>& last_written, FlowTime now) {
    std::string sections;
    for (const auto& message : target.taken) {
        sections += kSectionLead;
        append_flow_section(sections, message);
    }
    const std::string updated = format_flow_time(now);
    if (target.existing && last_written && last_written->number == target.number &&
        last_written->header.size() >= last_written->updated_at + updated.size() &&
        is_as_written(*target.existing, *last_written)) {
        auto done = append_in_place(*target.existing, *last_written, sections, updated);
        if (!done) last_written.reset();
        return done;
    }
    last_written.reset();
    Flow flow{std::string(context_type), std::string(context_id), target.number, now, now, {}};
    if (target.existing) {
        auto text = read_flow_text(*target.existing, kMaxFlowFileBytes);
        if (!text) return unexpected(std::move(text.error()));
        flow = parse_flow(*text, flow.context_type, flow.context_id, flow.number, now);
        flow.updated = now;
    }
    for (auto& message : target.taken) flow.messages.push_back(std::move(message));
    const std::string text = render_flow(flow);
    struct stat placed {};
    auto written = write_flow_text(root, flow, text, /*exclusive=*/!target.existing, &placed);
    if (written) last_written = written_whole(flow, text, placed);
    return written;
}

// Writes a batch of appends, in order; an append that would take the current
// flow past the limit starts the next flow. Every append's result.
std::vector<FlowResult<Ok>> write_batch(const fs::path& root, std::string_view context_type,
                                        std::string_view context_id,
                                        const std::vector<PendingAppend*>& batch,
                                        std::optional<WrittenFlowFile>& last_written,
                                        const Clock& clock) {
    std::vector<FlowResult<Ok>> results(batch.size(), Ok{});
    const auto fail_from = [&](std::size_t first, const FlowError& error) {
        for (std::size_t i = first; i < batch.size(); ++i) results[i] = unexpected(error);
        return results;
    };
    auto highest = highest_flow_number(root, context_type, context_id);
    if (!highest) return fail_from(0, highest.error());
    const FlowTime now = clock.now();
    AppendTarget target;
    // Flow 0 is no conversation of its own: the next number is 1 all the same.
    if (*highest && **highest != 0) {
        target.number = **highest;
        auto opened = open_flow_file(root, context_type, context_id, target.number,
                                     OpenFor::ReadingAndWriting);
        if (!opened) return fail_from(0, opened.error());
        target.size = static_cast<std::uint64_t>(opened->file.status.st_size);
        target.existing = std::move(*opened);
    }
    target.empty_size = empty_flow_size(context_type, context_id, target.number);
    if (!target.existing) target.size = target.empty_size;

    for (std::size_t i = 0; i < batch.size(); ++i) {
        const std::uint64_t added = batch[i]->bytes;
        const bool has_messages = target.size > target.empty_size;
        if (has_messages &&
            (target.size > kMaxFlowFileBytes || added > kMaxFlowFileBytes - target.size)) {
            if (!target.taken.empty()) {
                auto done = write_target(root, context_type, context_id, target, last_written, now);
                if (!done) return fail_from(target.appends.front(), done.error());
            }
            if (target.number == UINT32_MAX)
                return fail_from(i, FlowError{"No flow number is left after 4294967295"});
            AppendTarget next;
            next.number = target.number + 1;
            next.empty_size = empty_flow_size(context_type, context_id, next.number);
            next.size = next.empty_size;
            target = std::move(next);
        }
        for (auto& message : batch[i]->messages) target.taken.push_back(std::move(message));
        target.appends.push_back(i);
        target.size += added;
    }
    auto done = write_target(root, context_type, context_id, target, last_written, now);
    if (!done) return fail_from(target.appends.front(), done.error());
    return results;
}

}  // namespace

FlowResult<Ok> append_flow_messages(const fs::path& root, std::string_view context_type,
                                    std::string_view context_id, std::vector<FlowMessage> messages,
                                    const Clock& clock, WhenFlowBusy when_busy) {
    if (auto names = check_context_names(context_type, context_id); !names) return names;
    PendingAppend mine;
    for (const auto& message : messages)
        mine.bytes += kSectionLead.size() + render_flow_section(message).size();
    mine.messages = std::move(messages);

    auto queue = flow_append_queue(root, context_type, context_id);
    std::unique_lock lock(queue->mutex);
    if (queue->writing) {
        if (when_busy == WhenFlowBusy::Refuse && queue->waiting.size() >= kMaxWaitingAppends)
            return unexpected(FlowError{
                fmt::format("The flow is busy: {} appends are waiting for it", kMaxWaitingAppends),
                /*busy=*/true});
        queue->waiting.push_back(&mine);
        queue->changed.wait(lock, [&] { return mine.result.has_value() || mine.leads; });
        if (mine.result) return std::move(*mine.result);
    } else {
        queue->writing = true;
        queue->waiting.push_back(&mine);
    }

    // This thread writes every append waiting now, its own among them, in one go.
    std::vector<PendingAppend*> batch(queue->waiting.begin(), queue->waiting.end());
    queue->waiting.clear();
    lock.unlock();
    std::vector<FlowResult<Ok>> results;
    try {
        results = write_batch(root, context_type, context_id, batch, queue->last_written, clock);
    } catch (const std::exception& e) {
        queue->last_written.reset();
        results.assign(batch.size(), FlowResult<Ok>(unexpected(FlowError{e.what()})));
    }
    lock.lock();
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->result = std::move(results[i]);
    // The next batch is written by one of its own appenders, so that no
    // thread writes for longer than its own batch.
    if (!queue->waiting.empty())
        queue->waiting.front()->leads = true;
    else
        queue->writing = false;
    queue->changed.notify_all();
    return std::move(*mine.result);
}

std::string confidence_percent(float confidence) {
    // nearbyint rounds half to even in the default rounding mode.
    return fmt::format("{:.0f}", std::nearbyint(confidence * 100.0f));
}

std::string intent_note_text(const FlowIntentNote& intent) {
    return fmt::format("Intent: {} (confidence: {}%)", intent.summary,
                       confidence_percent(intent.confidence));
}

FlowResult<Ok> append_chat_exchange(const fs::path& root, std::string_view context_type,
                                    std::string_view context_id, std::string user_text,
                                    std::string reply_text, std::optional<std::string> speaker,
                                    std::optional<FlowIntentNote> intent, const Clock& clock) {
    std::vector<FlowMessage> messages;
    messages.push_back(
        new_flow_message(FlowMessageType::User, std::move(user_text), std::nullopt, clock));
    messages.push_back(
        new_flow_message(FlowMessageType::Llm, std::move(reply_text), std::move(speaker), clock));
    if (intent)
        messages.push_back(new_flow_message(FlowMessageType::System, intent_note_text(*intent),
                                            std::nullopt, clock));
    return append_flow_messages(root, context_type, context_id, std::move(messages), clock);
}

}  // namespace zorv
