#pragma once
// A reader of record texts already in the canonical writer's form (see
// pelm.hpp), for the common case of a text the writer made: it reads the text
// once, builds no table and copies nothing, and knows the text reads back as
// itself without writing it again.
//
// It reads only a plain shape: lines "key = value" with bare keys in strictly
// increasing bytewise order, each value a basic string (single-line, or
// multi-line when it holds a line feed), an integer of at most 18 digits, or
// a boolean, every one spelt exactly as the writer spells it, in valid UTF-8.
// A text of that shape is one the TOML reader accepts, within every bound of
// toml_limits.hpp, and whose canonical text is the text itself. Any other
// text (tables, arrays, dates, comments, another spelling) is not read here:
// the caller reads it with the TOML reader, whose verdict and errors stand.

#include <cstddef>
#include <optional>
#include <string_view>

namespace zorv {

struct CanonicalRecord {
    // The value of the text key "sid", as written (a text without escapes).
    std::string_view sid;
    // Where that value starts in the document.
    std::size_t sid_at = 0;
};

// The record read from `document` (a record text without its marker line)
// when it has the plain shape above and a key "sid" holding a text written
// without escapes; none otherwise.
std::optional<CanonicalRecord> read_canonical_record(std::string_view document);

}  // namespace zorv
