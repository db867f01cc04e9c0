#pragma once
// Argon2id password hashes in the PHC string form:
//   $argon2id$v=19$m=19456,t=2,p=1$<salt: 22 Base64>$<hash: 43 Base64>
// with a fresh 16-byte salt from the system's random source for each hash.
// A hash holds 19 MiB while it runs, so at most kHashesAtOnce run at once in
// the process, whatever the number of handler threads: the others wait their
// turn, in the order they came, until their deadline at most (Turns).

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace zorv {

inline constexpr std::size_t kHashesAtOnce = 2;
// Beyond them, at most this many wait (a few turns each); one more is
// refused at once rather than hold a handler thread for seconds.
inline constexpr std::size_t kHashesWaitingAtMost = 8;

enum class HashFailure {
    Busy,    // its turn had not come by its deadline: nothing was hashed
    Failed,  // the random source or the hasher failed
};

// The hash of `password`, made in its turn. The password is neither kept
// nor logged.
Expected<std::string, HashFailure> hash_password(std::string_view password,
                                                 std::chrono::steady_clock::time_point deadline);

}  // namespace zorv
