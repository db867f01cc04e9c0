#pragma once
// The sizes of the local record store's write-ahead log, each named for
// what it triggers. The rules that keep them are the log copier's
// (log_copier.hpp), which alone acts on them.

#include <cstdint>

namespace zorv::vadu::log_bounds {

// Growth of the log past what the last copy began with (or disk claims of
// large records waiting for their copy) at which a copy beside the writes
// is owed.
inline constexpr std::uint64_t kCopyBesideEvery = 4 * 1024 * 1024;
// An idle log's file over this is cut back (emptied) once wholly copied.
inline constexpr std::uint64_t kCutBackAbove = 4 * 1024 * 1024;
// The log's size at which a restarting copy is owed: a passive copy to its
// end, then a short stall of the writer while the rest is copied, so its
// next group starts the log over. Also the size its file keeps as it starts
// over (journal_size_limit), so ordinary writes write over the file.
inline constexpr std::uint64_t kStallAt = 3 * kCopyBesideEvery;

}  // namespace zorv::vadu::log_bounds
