#pragma once
// What the flow code answers: a value, or the failure's text.

#include <string>

#include "core/expected.hpp"

namespace zorv {

// What a failed flow operation reports: a text (for file-system failures the
// operating system's error text). Callers log it; only a
// refusal (busy, no room) changes an answer.
struct FlowError {
    std::string message;
    // Refused at once because too many appends wait for the flow already.
    bool busy = false;
    // A flow's name holds no regular file (see `open_flow_file`).
    bool not_regular = false;
    // Refused, nothing written, because the write would take the data
    // folder's disk under its floor; the message says so.
    bool no_room = false;
};

template <class T>
using FlowResult = Expected<T, FlowError>;

}  // namespace zorv
