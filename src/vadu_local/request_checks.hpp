#pragma once
// How a large request's check is sized for the checking threads (a
// WorkPool).

#include <cstddef>

namespace zorv::vadu {

// Bodies up to this size are short checks: a few milliseconds each at most
// (vadu_check_bench), an ordinary write's size many times over. Larger ones
// are long, and a short check never waits behind them.
inline constexpr std::size_t kShortCheckBytes = 256 * 1024;

}  // namespace zorv::vadu
