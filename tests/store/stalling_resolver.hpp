#pragma once
// The system resolver of this test program, stalled for every name under
// `.stalled.test` until released: getaddrinfo is defined here, so libcurl's
// resolver thread and the kept-alive client both call it. A stalled lookup
// answers "no such name" once released, or after kStallCap however it is
// left. A name under `.loopback.test` is 127.0.0.1, answered at once and
// counted; every other name goes to the C library's resolver.

#include <chrono>
#include <cstddef>

namespace zorv::testing {

inline constexpr std::chrono::seconds kStallCap{15};

// Lookups of stalled names from now on wait (the state a test starts in).
void hold_stalled_lookups();
// Every waiting lookup, and each later one, answers at once.
void release_stalled_lookups();
// How many lookups of stalled names have begun.
std::size_t stalled_lookups_begun();
// How many lookups of `.loopback.test` names this program has made.
std::size_t loopback_lookups();

}  // namespace zorv::testing
