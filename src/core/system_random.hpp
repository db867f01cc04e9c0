#pragma once
// Bytes from the operating system's random source, for identifiers and salts
// that must not be guessed.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace zorv {

// Fills `out` from getrandom(2); false when the source cannot supply them.
bool fill_system_random(std::span<unsigned char> out);

// A random version-4 UUID in its 36-character lower-case text form
// ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"); none without random bytes.
std::optional<std::string> new_uuid_v4();

}  // namespace zorv
