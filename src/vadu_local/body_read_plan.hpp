#pragma once
// What the reader of a request body that may be large (over kFree, or
// chunked) does before each read, decided from what the request holds (its
// body so far and the bytes not yet parsed) and the room it holds
// (BodyRoom): the share it takes first, the most the read may bring, and
// what the body has still to bring, for its pace (BodyPace).
//
// What came with its head's own read (up to 64 KiB, the most one read asks
// for) and its first kFree bytes are read without room, so a head that
// sends nothing, or trickles, holds none. Then a body of known length takes
// room for all of it at once and reads on freely; it has the rest of its
// length to bring. A chunked one takes room for what it holds and as much
// again ahead (at least kFree, at most kMostAhead), reads no further than
// its room, and takes more once less than kFree of it is left ahead. Its
// length is not known: what it has still to bring, for its pace, is the room
// it holds ahead (at least a byte), which it took to fill. Its room stops at
// the largest body; past that the parser refuses the body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zorv::vadu {

struct BodyShape {
    bool chunked = false;
    std::size_t length = 0;  // of a body of known length
    std::size_t max_body_bytes = 0;
};

struct NextRead {
    static constexpr std::size_t kFree = 4 * 1024;
    static constexpr std::size_t kMostAhead = 64 * 1024;
    static constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

    std::size_t room = 0;  // the share to take before the read (more, for a chunked body)
    std::size_t most = kAny;
    std::uint64_t to_come = 1;  // at least 1
};

// `holding`: the body so far and the bytes not yet parsed; `held`: the room
// the body holds.
inline NextRead plan_next_read(const BodyShape& body, std::size_t holding, std::size_t held) {
    NextRead next;
    if (held == 0 && holding < NextRead::kFree) {
        next.most = NextRead::kFree - holding;
    } else if (!body.chunked) {
        if (held == 0) next.room = body.length;
    } else if (held < body.max_body_bytes) {
        if (held == 0 || held - std::min(held, holding) < NextRead::kFree) {
            const std::size_t ahead = std::clamp(holding, NextRead::kFree, NextRead::kMostAhead);
            next.room = std::min(body.max_body_bytes, holding + ahead) - held;
        }
        next.most = held + next.room - std::min(held + next.room, holding);
    }
    const std::size_t until = body.chunked ? held + next.room : body.length;
    next.to_come = std::max<std::size_t>(until - std::min(until, holding), 1);
    return next;
}

}  // namespace zorv::vadu
