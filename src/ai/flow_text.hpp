#pragma once
// The text of a chat flow file: a header block (the flow's number, context
// and times) and one section a message, sections separated by a line "---".
// Rendering, reading back and the escaping that keeps message text from
// reading as a separator.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

namespace zorv {

using FlowTime = std::chrono::system_clock::time_point;

enum class FlowMessageType { User, Llm, System, Log };

// "USER", "LLM", "SYSTEM", "LOG": the word written in the file.
std::string_view flow_message_word(FlowMessageType type);

struct FlowMessage {
    FlowMessageType message_type = FlowMessageType::User;
    std::string content;
    FlowTime timestamp;
    // Written in brackets after the time.
    std::optional<std::string> user;
};

struct Flow {
    std::string context_type;
    std::string context_id;
    std::uint32_t number = 0;
    FlowTime created;
    FlowTime updated;
    std::vector<FlowMessage> messages;
};

// What the writer puts before each message section.
inline constexpr std::string_view kFlowSectionLead = "\n---\n\n";

// The whole file text of a flow, and one message's section of it. A line
// ends at a line feed, the carriage returns right before it belonging to the
// line end. Sections are separated by a line "---"; a content line that would
// read as one (a line of "---" after any number of backslashes, carriage
// returns at its end allowed) is written with one more backslash before it,
// which the reader takes off again, so every content reads back as written
// apart from white space at both ends and the "\r"s before a line feed, and
// then the same after any number of rewrites.
std::string render_flow(const Flow& flow);
std::string render_flow_section(const FlowMessage& message);
// The header block alone (the flow's messages are not looked at).
std::string render_flow_header(const Flow& flow);
// Appends one message's section, without the lead before it.
void append_flow_section(std::string& out, const FlowMessage& message);
// The size of `render_flow(flow)`, without making the text.
std::uint64_t rendered_flow_size(const Flow& flow);

// Reads a flow file's text tolerantly: sections that do not read as a
// message are skipped. Times that are missing or do not read are `loaded_at`.
// A cut tail, what a write stopped before any message text leaves at the
// end (a separator cut short, "\n-" to "\n---", or a last section that is
// a header line cut before its line feed), is dropped: it adds nothing to
// the message before it and makes no message of its own.
Flow parse_flow(std::string_view text, std::string context_type, std::string context_id,
                std::uint32_t number, FlowTime loaded_at);

// `parse_flow`, but nullopt when the text holds a section that is not blank
// and neither a header block nor a message (a plain text, or a section the
// reader would skip): a flow written again from what was read keeps all the
// text says only when every section reads.
std::optional<Flow> parse_whole_flow(std::string_view text, std::string context_type,
                                     std::string context_id, std::uint32_t number,
                                     FlowTime loaded_at);

// The size of the flow `parse_whole_flow` reads from the text once rendered
// (`header` gives its context and number), counted a message at a time
// without keeping them; counting stops once it passes `limit`, the size
// then a part of it above the limit. nullopt when the text does not read
// whole (as far as it was counted).
std::optional<std::uint64_t> whole_flow_size_within(std::string_view text, const Flow& header,
                                                    std::uint64_t limit);

// "2025-03-07 14:05:09 UTC" and back (nullopt for a text that is no time;
// a trailing " UTC", repeated or not, is optional).
std::string format_flow_time(FlowTime time);
std::optional<FlowTime> parse_flow_time(std::string_view text);

// A message stamped with the clock's time, its content's line ends made
// plain once here (carriage returns before a line feed dropped), so that it
// reads back from the file as it is held.
FlowMessage new_flow_message(FlowMessageType type, std::string content,
                             std::optional<std::string> user, const Clock& clock = system_clock());

}  // namespace zorv
