#pragma once
// The sizes of the local record store's write-ahead log, all derived from
// its one limit. The rules that keep them are the log copier's
// (log_copier.hpp); the disk reserve keeps kRoomForLog free for them.

#include <cstdint>

namespace zorv::vadu::log_bounds {

// The size the log's file is cut back to when the writes pause, and the
// growth past the last copy at which another copy into the database is
// owed.
inline constexpr std::uint64_t kLimit = 4 * 1024 * 1024;
// The most the log grows to before the writer holds new writes for a copy
// that lets it start over (one group may pass it; a record larger than that
// takes its own size), and the size its file is cut back to as it starts
// over (journal_size_limit), so that ordinary writes write over the file.
inline constexpr std::uint64_t kBound = 3 * kLimit;
// What the log may take of the database's disk beyond the claims of large
// records: its file up to kBound, and the database's growth as a log of
// that size is copied into it.
inline constexpr std::uint64_t kRoomForLog = 2 * kBound;

}  // namespace zorv::vadu::log_bounds
