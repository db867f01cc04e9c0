#pragma once
// Unicode-aware text helpers for values posted by users: trimming by the
// White_Space property (not only ASCII blanks) and full upper-casing.

#include <string>
#include <string_view>

namespace zorv {

// The text without leading and trailing White_Space characters (a view into
// `text`). Bytes that are not valid UTF-8 never count as white space.
std::string_view trim_unicode(std::string_view text);

// Whether nothing but White_Space characters is in the text (true for "").
inline bool is_blank_unicode(std::string_view text) {
    return trim_unicode(text).empty();
}

// The text upper-cased by the full, language-independent Unicode mapping
// ("de" -> "DE", "ß" -> "SS"). An invalid UTF-8 sequence becomes U+FFFD.
std::string to_upper_unicode(std::string_view text);

}  // namespace zorv
