#pragma once
// Where a request's body is checked: on its connection's event loop when
// small, else on the checking threads, as a short or a long check. The one
// rule that reading a body with its head or in steps, taking room in memory
// for it (BodyRoom) and its check all follow.

#include <cstddef>

#include "vadu_local/http/incoming_body.hpp"

namespace zorv::vadu {

// Bodies up to this size are checked on the server's thread, larger ones
// on the checking threads: a check of this many bytes costs a few times
// what handing it to a checking thread and back does, and four times as
// many bytes hold the loop a third of a millisecond (vadu_check_bench).
inline constexpr std::size_t kCheckInPlaceBytes = 4 * 1024;

// A body checked in place is whole in the connection's buffer, never in a
// file of its own.
static_assert(kCheckInPlaceBytes < IncomingBody::kBufferBytes);

// Whether a body of `bytes` (read, or announced by its head) is checked on
// its connection's loop, holding no room in memory for it.
inline bool checked_in_place(std::size_t bytes) {
    return bytes <= kCheckInPlaceBytes;
}

// Bodies up to this size are short checks: a few milliseconds each at most
// (vadu_check_bench), an ordinary write's size many times over. Larger ones
// are long, and a short check never waits behind them.
inline constexpr std::size_t kShortCheckBytes = 256 * 1024;

}  // namespace zorv::vadu
