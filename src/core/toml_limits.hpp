#pragma once
// A bound on how deep a TOML document can nest tables through dotted keys.
// The TOML reader (toml++) limits nested arrays and inline tables, but not dotted
// keys ("a.a.a... = 1"), and it recurses once a level: a record text of a
// few hundred kilobytes could otherwise exhaust the stack of whoever reads it.

#include <string_view>

namespace zorv {

// Longest dotted key (in dots) and all dotted keys together that a record
// text may hold; real records hold a handful at most.
inline constexpr int kMaxDotsInOneKey = 32;
inline constexpr int kMaxDotsInAllKeys = 256;

// True when the document's dotted keys and table headers stay within the bounds.
// Conservative: it reads only the lexical shape (strings and comments are
// skipped; a number such as 1.5 does not count as a dotted key).
bool key_nesting_within_bounds(std::string_view document);

}  // namespace zorv
