#pragma once
// Chat flow files: each conversation about one context (a context type and a
// context id from the request path) is a numbered series of markdown files,
// <flows root>/flows/<context type>/<context id>/<N>.md. New messages go into
// the highest-numbered flow; a flow file is kept within kMaxFlowFileBytes:
// messages that would take it past the limit start the next flow.
//
// Appends to one context's flows are written by one thread at a time, which
// takes every append waiting then into one write (`append_flow_messages`).
// A file this process wrote and that is still exactly as it left it gets the
// new sections at its end and its Updated time in place; any other file is
// read, extended and replaced whole through a temporary file and a rename.
// A new flow file is created exclusively: an existing file is never replaced
// by a new flow.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/expected.hpp"

namespace zorv {

using FlowTime = std::chrono::system_clock::time_point;

// The size a flow file grows to at most: an append that would take the
// current file past it goes into the next flow instead. (A single append
// larger than that still goes whole into a flow of its own.)
inline constexpr std::uint64_t kMaxFlowFileBytes = 8 * 1024 * 1024;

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

// What a failed flow operation reports: a text (for file-system failures the
// operating system's error text). Callers log it; no answer depends on it.
struct FlowError {
    std::string message;
    // Refused at once because too many appends wait for the flow already.
    bool busy = false;
};

template <class T>
using FlowResult = Expected<T, FlowError>;

// Whether a context type or context id names exactly one directory below
// "flows": not empty, not "." or "..", no "/" and no control character (the
// names are written into the flow's header line).
bool is_flow_folder_name(std::string_view name);

// <root>/flows/<context type>/<context id>
std::filesystem::path flow_folder_path(const std::filesystem::path& root,
                                       std::string_view context_type, std::string_view context_id);
// <root>/flows/<context type>/<context id>/<number>.md
std::filesystem::path flow_file_path(const std::filesystem::path& root,
                                     std::string_view context_type, std::string_view context_id,
                                     std::uint32_t number);

// The number of a directory entry that counts as a flow: "<digits>.md", one
// optional "+" before the digits, leading zeros allowed, value in the
// unsigned 32-bit range; nullopt for every other name.
std::optional<std::uint32_t> flow_number_of(std::string_view entry_name);

// The highest flow number in the context's flow folder, nullopt when the
// folder does not exist or holds no flow. An invalid context name names no
// folder. Fails when the folder exists but cannot be listed to its end, so
// that no caller starts again at 1 over flows it could not see.
FlowResult<std::optional<std::uint32_t>> highest_flow_number(const std::filesystem::path& root,
                                                             std::string_view context_type,
                                                             std::string_view context_id);

// The highest flow number plus one, or 1 when there is none. Fails as
// `highest_flow_number` does, and when the highest number is 4294967295.
FlowResult<std::uint32_t> next_flow_number(const std::filesystem::path& root,
                                           std::string_view context_type,
                                           std::string_view context_id);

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

// Reads a flow file's text tolerantly: sections that do not read as a
// message are skipped. Times that are missing or do not read are `loaded_at`.
Flow parse_flow(std::string_view text, std::string context_type, std::string context_id,
                std::uint32_t number, FlowTime loaded_at);

// "2025-03-07 14:05:09 UTC" and back (nullopt for a text that is no time;
// a trailing " UTC", repeated or not, is optional).
std::string format_flow_time(FlowTime time);
std::optional<FlowTime> parse_flow_time(std::string_view text);

// Makes the next flow of the context and writes it at once, never replacing
// an existing file.
FlowResult<Flow> create_flow(const std::filesystem::path& root, std::string_view context_type,
                             std::string_view context_id, const Clock& clock = system_clock());

// The most of a flow file `load_flow` reads: twice the limit, room for a
// flow of its own taken by one append larger than the limit.
inline constexpr std::uint64_t kMaxFlowReadBytes = 2 * kMaxFlowFileBytes;

// Reads flow `number`; "Flow not found: <type>/<id>/<number>" when its file
// is not there. It must be a regular file (a link to one is followed) of at
// most kMaxFlowReadBytes.
FlowResult<Flow> load_flow(const std::filesystem::path& root, std::string_view context_type,
                           std::string_view context_id, std::uint32_t number,
                           const Clock& clock = system_clock());

// Writes the flow's file whole, creating its folder; replaces the file atomically.
FlowResult<Ok> save_flow(const std::filesystem::path& root, const Flow& flow);

// The context's highest-numbered flow, or its flow 1 (created and written)
// when it has none.
FlowResult<Flow> open_current_flow(const std::filesystem::path& root, std::string_view context_type,
                                   std::string_view context_id,
                                   const Clock& clock = system_clock());

// A message stamped with the clock's time, its content's line ends made
// plain once here (carriage returns before a line feed dropped), so that it
// reads back from the file as it is held.
FlowMessage new_flow_message(FlowMessageType type, std::string content,
                             std::optional<std::string> user, const Clock& clock = system_clock());

// Appends that may wait for one context's flows while another is written;
// a refusable append beyond them is refused at once.
inline constexpr std::size_t kMaxWaitingAppends = 8;

enum class WhenFlowBusy {
    Wait,    // wait for its turn, however many wait before it
    Refuse,  // fail at once (FlowError::busy) when kMaxWaitingAppends wait already
};

// Appends the messages to the context's current flow or, when they would
// take its file past kMaxFlowFileBytes, to the next flow (created then). The
// size on disk decides, so a flow file at or over the limit is never read.
// The context's flow 1 is created when it has none. Nothing is written when
// the current flow is not a regular file (a link to one is followed) or
// cannot be read.
//
// One thread at a time writes a context's flows; appends arriving meanwhile
// wait and the next of them writes all of them at once, each in the order it
// arrived, its messages together in one flow. The call returns once its
// messages are written and flushed to disk, or have failed.
FlowResult<Ok> append_flow_messages(const std::filesystem::path& root,
                                    std::string_view context_type, std::string_view context_id,
                                    std::vector<FlowMessage> messages,
                                    const Clock& clock = system_clock(),
                                    WhenFlowBusy when_busy = WhenFlowBusy::Wait);

// The part of an analysed intent that a flow records.
struct FlowIntentNote {
    std::string summary;
    float confidence = 0;  // 0 to 1
};

// A confidence of 0 to 1 as a whole percent: multiplied by 100 in single
// precision and rounded half to even (0.875 gives "88", 0.125 gives "12").
std::string confidence_percent(float confidence);

// "Intent: <summary> (confidence: <percent>%)".
std::string intent_note_text(const FlowIntentNote& intent);

// One assistant exchange: a USER message, an LLM message (with the speaker as
// its user name) and, with an intent, a SYSTEM message; appended at once,
// so the three stay in one flow.
FlowResult<Ok> append_chat_exchange(const std::filesystem::path& root,
                                    std::string_view context_type, std::string_view context_id,
                                    std::string user_text, std::string reply_text,
                                    std::optional<std::string> speaker,
                                    std::optional<FlowIntentNote> intent,
                                    const Clock& clock = system_clock());

}  // namespace zorv
