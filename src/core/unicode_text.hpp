#pragma once
// Unicode-aware text helpers for values posted by users: trimming by the
// White_Space property (not only ASCII blanks) and full upper-casing.

#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv {

// Calls visit(code_point, bytes) for each character of `text`, in order; a
// byte sequence that is not valid UTF-8 comes with the code point -1.
template <class Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        visit(static_cast<std::int32_t>(c),
              text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

// The Unicode White_Space property; false for -1 (not a character).
bool is_unicode_white_space(std::int32_t code_point);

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

// The text lower-cased by the full, language-independent Unicode mapping
// (KELVIN SIGN -> "k"); ASCII text takes a quick path with the same result.
std::string to_lower_unicode(std::string_view text);

}  // namespace zorv
