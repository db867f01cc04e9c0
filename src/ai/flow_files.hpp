#pragma once
// Chat flow files: each conversation about one context (a context type and a
// context id from the request path) is a numbered series of markdown files,
// <data folder>/flows/<tenant>/<context type>/<context id>/<N>.md (the flow
// operations take the tenant's folder, `tenant_flows_root`, as their root).
// New messages go into the highest-numbered flow; a flow file is kept
// within kMaxFlowFileBytes: messages that would take it past the limit
// start the next flow. A write that would take the data folder's disk
// under its floor is refused before it writes anything (`no_room`).
//
// Appends to one context's flows are written by one thread at a time, which
// takes every append waiting then into one write (`append_flow_messages`).
// A file this process wrote and that is still exactly as it left it gets the
// new sections at its end and its Updated time in place; any other file is
// read, extended and replaced whole through a temporary file and a rename.
// A new flow file is created exclusively: an existing file is never replaced
// by a new flow.
//
// The parts: the file text (flow_text), the flow folder (flow_folder), the
// file last written and its in-place writer (flow_written_file), the
// append queue (flow_append_queue) and the batch writer with its size rule
// (flow_batch_writer).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/flow_append_queue.hpp"
#include "ai/flow_folder.hpp"
#include "ai/flow_result.hpp"
#include "ai/flow_text.hpp"
#include "core/clock.hpp"

namespace zorv {

// Appends the messages to the context's current flow or, when they would
// take its file past kMaxFlowFileBytes, to the next flow (created then). The
// size on disk decides, so a flow file at or over the limit is never read.
// The context's flow 1 is created when it has none. A current flow that is
// not a regular file named exactly "<N>.md" (a link to one is followed;
// "007.md", "+7.md", a directory, a FIFO, a link to nothing) or that the
// writer cannot take up whole is left as it is, with a WARN line, and the
// next flow takes the messages. Nothing is written when the current flow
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
