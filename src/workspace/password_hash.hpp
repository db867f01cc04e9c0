#pragma once
// Argon2id password hashes in the PHC string form:
//   $argon2id$v=19$m=19456,t=2,p=1$<salt: 22 Base64>$<hash: 43 Base64>
// with a fresh 16-byte salt from the system's random source for each hash.

#include <optional>
#include <string>
#include <string_view>

namespace zorv {

// None when the random source or the hasher fails. The password is neither
// kept nor logged.
std::optional<std::string> hash_password(std::string_view password);

}  // namespace zorv
