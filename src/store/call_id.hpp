#pragma once
// The JSON-RPC id of each record-store call. Internal to the store library.

#include <cstdint>

#include "core/clock.hpp"

namespace zorv {

// The id of a call about to be sent: its Unix millisecond on `clock`, or one
// above the last id the process handed out when that is larger. So ids keep
// the form of the call's millisecond and no two calls of the process share
// one, however many start in the same millisecond (or on a clock that went
// back); a reply is matched to its call by this number.
std::uint64_t next_call_id(const Clock& clock);

}  // namespace zorv
