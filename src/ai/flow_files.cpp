#include "ai/flow_files.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>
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
std::string without_carriage_returns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            out += line;
            break;
        }
        while (line.ends_with('\r')) line.remove_suffix(1);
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

FlowResult<Ok> write_flow(const fs::path& root, const Flow& flow, bool exclusive) {
    if (auto names = check_context_names(flow.context_type, flow.context_id); !names) return names;
    std::error_code error;
    fs::create_directories(flow_folder_path(root, flow.context_type, flow.context_id), error);
    if (error) return unexpected(os_failure(error));
    fs::path file = flow_file_path(root, flow.context_type, flow.context_id, flow.number);
    auto written = write_file_atomically(file, render_flow(flow),
                                         exclusive ? WriteMode::CreateNew : WriteMode::Replace);
    if (written) return Ok{};
    if (exclusive && written.error() == std::errc::file_exists)
        return unexpected(FlowError{fmt::format("Flow file exists already: {}", file.string())});
    return unexpected(os_failure(written.error()));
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

}  // namespace

std::string render_flow_section(const FlowMessage& message) {
    std::string text;
    append_flow_section(text, message);
    return text;
}

std::string render_flow(const Flow& flow) {
    std::string text = fmt::format("# Flow {} - {}/{}\n\nCreated: {}\nUpdated: {}\n\n", flow.number,
                                   flow.context_type, flow.context_id,
                                   format_flow_time(flow.created), format_flow_time(flow.updated));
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
        lf_copy = without_carriage_returns(text);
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
    fs::path file = flow_file_path(root, context_type, context_id, number);
    std::error_code error;
    if (auto status = fs::status(file, error); error || !fs::exists(status))
        return unexpected(
            FlowError{fmt::format("Flow not found: {}/{}/{}", context_type, context_id, number)});
    auto text = read_file_bytes(file);
    if (!text) return unexpected(os_failure(text.error()));
    if (!is_valid_utf8(*text))
        return unexpected(FlowError{fmt::format("Flow file is not UTF-8: {}", file.string())});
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

// The mutex of every flow folder that someone holds or waits for.
struct FlowLockTable {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> locks;
};

FlowLockTable& flow_lock_table() {
    static FlowLockTable table;
    return table;
}

}  // namespace

FlowFolderLock::FlowFolderLock(const fs::path& root, std::string_view context_type,
                               std::string_view context_id) {
    fs::path folder = flow_folder_path(root, context_type, context_id);
    std::error_code error;
    fs::path absolute = fs::absolute(folder, error);
    key_ = (error ? folder : absolute).lexically_normal().string();
    {
        auto& table = flow_lock_table();
        std::lock_guard guard(table.mutex);
        auto& slot = table.locks[key_];
        mutex_ = slot.lock();
        if (!mutex_) {
            mutex_ = std::make_shared<std::mutex>();
            slot = mutex_;
        }
    }
    mutex_->lock();
}

FlowFolderLock::~FlowFolderLock() {
    mutex_->unlock();
    auto& table = flow_lock_table();
    std::lock_guard guard(table.mutex);
    mutex_.reset();
    if (auto it = table.locks.find(key_); it != table.locks.end() && it->second.expired())
        table.locks.erase(it);
}

namespace {

// The flow that takes messages of `added` bytes: the current one, read, when
// its file stays within the limit with them (or holds no message yet), else
// a new one, not yet written.
struct FlowToAppendTo {
    Flow flow;
    bool is_new = false;
};

FlowResult<FlowToAppendTo> flow_to_append_to(const fs::path& root, std::string_view context_type,
                                             std::string_view context_id, std::uint64_t added,
                                             const Clock& clock) {
    auto highest = highest_flow_number(root, context_type, context_id);
    if (!highest) return unexpected(std::move(highest.error()));
    FlowTime now = clock.now();
    Flow fresh{std::string(context_type), std::string(context_id), 1, now, now, {}};
    // Flow 0 is no conversation of its own: the next number is 1 all the same.
    if (!*highest || **highest == 0) return FlowToAppendTo{std::move(fresh), true};

    const std::uint32_t current = **highest;
    std::error_code error;
    const std::uintmax_t size =
        fs::file_size(flow_file_path(root, context_type, context_id, current), error);
    // A file whose size cannot be learnt is left to the reader to report.
    if (!error) {
        Flow empty{fresh.context_type, fresh.context_id, current, now, now, {}};
        const bool has_messages = size > render_flow(empty).size();
        if (has_messages && (size > kMaxFlowFileBytes || added > kMaxFlowFileBytes - size)) {
            if (current == UINT32_MAX)
                return unexpected(FlowError{"No flow number is left after 4294967295"});
            fresh.number = current + 1;
            return FlowToAppendTo{std::move(fresh), true};
        }
    }
    auto flow = load_flow(root, context_type, context_id, current, clock);
    if (!flow) return unexpected(std::move(flow.error()));
    return FlowToAppendTo{std::move(*flow), false};
}

}  // namespace

FlowResult<Ok> append_flow_messages(const fs::path& root, std::string_view context_type,
                                    std::string_view context_id, std::vector<FlowMessage> messages,
                                    const Clock& clock) {
    if (auto names = check_context_names(context_type, context_id); !names) return names;
    std::uint64_t added = 0;
    for (const auto& message : messages)
        added += kSectionLead.size() + render_flow_section(message).size();
    FlowFolderLock lock(root, context_type, context_id);
    auto target = flow_to_append_to(root, context_type, context_id, added, clock);
    if (!target) return unexpected(std::move(target.error()));
    Flow& flow = target->flow;
    for (auto& message : messages) flow.messages.push_back(std::move(message));
    flow.updated = clock.now();
    return write_flow(root, flow, /*exclusive=*/target->is_new);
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
