#include "ai/flow_text.hpp"

#include <fmt/format.h>

#include "core/unicode_text.hpp"

namespace zorv {

namespace {

constexpr std::string_view kSectionSeparator = "\n---\n";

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

// The section's part of the text, from its first character that is not
// white space; empty for a blank section.
std::string_view section_start(std::string_view section) {
    const std::string_view trimmed = trim_unicode(section);
    if (trimmed.empty()) return {};
    return section.substr(static_cast<std::size_t>(trimmed.data() - section.data()));
}

// Whether a line, the last of its section and cut before its line feed, is
// the start of a section's header line: "#", "##", "###" or "### ...".
bool is_cut_header_line(std::string_view line) {
    return line == "#" || line == "##" || line == "###" || line.starts_with("### ");
}

// The text without the end a write stopped part-way leaves before any
// message text: a separator cut short (a last line "-", "--" or "---" without
// its line feed), or a last section that is its header line alone, cut
// before its line feed. The writer ends every section with a line feed, so
// neither holds a message: read, the first would add a line to the message
// before it, the second would make a message nobody sent.
std::string_view without_cut_tail(std::string_view text) {
    if (text.empty() || text.ends_with('\n')) return text;
    const auto last_line_feed = text.rfind('\n');
    const std::string_view last_line =
        last_line_feed == std::string_view::npos ? text : text.substr(last_line_feed + 1);
    if (last_line == "-" || last_line == "--" || last_line == "---")
        return text.substr(0, last_line_feed == std::string_view::npos ? 0 : last_line_feed);
    const auto separator = text.rfind(kSectionSeparator);
    const std::size_t section_at =
        separator == std::string_view::npos ? 0 : separator + kSectionSeparator.size();
    const std::string_view start = section_start(text.substr(section_at));
    if (start.find('\n') == std::string_view::npos && is_cut_header_line(start))
        return text.substr(0, section_at);
    return text;
}

// The text with its line ends made plain when it has carriage returns
// (`lf_copy` holds it then).
std::string_view plain_line_ends(std::string_view text, std::string& lf_copy) {
    // Most files have no carriage return to drop: they are read in place.
    if (text.find('\r') == std::string_view::npos) return text;
    lf_copy = without_carriage_returns(text, /*file_text=*/true);
    return lf_copy;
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
        text += kFlowSectionLead;
        append_flow_section(text, message);
    }
    return text;
}

std::uint64_t rendered_flow_size(const Flow& flow) {
    std::uint64_t size = render_flow_header(flow).size();
    std::string section;
    for (const auto& message : flow.messages) {
        section.clear();
        append_flow_section(section, message);
        size += kFlowSectionLead.size() + section.size();
    }
    return size;
}

namespace {

// Reads the sections into `flow`, each message handed to `each` (which
// answers whether to read on); false at the first section that is not
// blank, no header block and no message, when `whole` (the rest unread), or
// when `each` stops.
template <class Each>
bool read_sections(std::string_view text, Flow& flow, FlowTime loaded_at, bool whole, Each each) {
    std::string lf_copy;
    text = without_cut_tail(plain_line_ends(text, lf_copy));
    for (std::string_view section : split(text, kSectionSeparator)) {
        const std::string_view start = section_start(section);
        if (start.empty()) continue;
        if (start.starts_with("# Flow")) {
            read_header_section(trim_unicode(start), flow);
        } else if (auto message = parse_message_section(start, loaded_at)) {
            if (!each(std::move(*message))) return false;
        } else if (whole) {
            return false;
        }
    }
    return true;
}

bool read_sections(std::string_view text, Flow& flow, FlowTime loaded_at, bool whole) {
    return read_sections(text, flow, loaded_at, whole, [&](FlowMessage message) {
        flow.messages.push_back(std::move(message));
        return true;
    });
}

}  // namespace

Flow parse_flow(std::string_view text, std::string context_type, std::string context_id,
                std::uint32_t number, FlowTime loaded_at) {
    Flow flow{std::move(context_type), std::move(context_id), number, loaded_at, loaded_at, {}};
    read_sections(text, flow, loaded_at, /*whole=*/false);
    return flow;
}

std::optional<Flow> parse_whole_flow(std::string_view text, std::string context_type,
                                     std::string context_id, std::uint32_t number,
                                     FlowTime loaded_at) {
    Flow flow{std::move(context_type), std::move(context_id), number, loaded_at, loaded_at, {}};
    if (!read_sections(text, flow, loaded_at, /*whole=*/true)) return std::nullopt;
    return flow;
}

std::optional<std::uint64_t> whole_flow_size_within(std::string_view text, const Flow& header,
                                                    std::uint64_t limit) {
    Flow flow = header;
    std::uint64_t size = render_flow_header(flow).size();
    std::string section;
    const bool read = read_sections(text, flow, {}, /*whole=*/true, [&](FlowMessage message) {
        section.clear();
        append_flow_section(section, message);
        size += kFlowSectionLead.size() + section.size();
        return size <= limit;
    });
    if (!read && size <= limit) return std::nullopt;
    return size;
}

FlowMessage new_flow_message(FlowMessageType type, std::string content,
                             std::optional<std::string> user, const Clock& clock) {
    if (content.find('\r') != std::string::npos) content = without_carriage_returns(content);
    return FlowMessage{type, std::move(content), clock.now(), std::move(user)};
}

}  // namespace zorv
