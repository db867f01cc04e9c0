/*
 * Trims and case-maps UTF-8 text with ICU. Trimming decodes characters inward from both ends and
 * returns a view into the input, while case mapping goes through a UTF-16 string and back, except
 * when the text to lower-case is all ASCII.
 */
#include "core/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace zorv {

bool is_unicode_white_space(std::int32_t code_point) {
    // The U8 macros give a negative value for ill-formed bytes, so trimming stops there.
    return code_point >= 0 && u_isUWhiteSpace(code_point);
}

std::string_view trim_unicode(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());

    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // begin advances only once the character is known to be white space, so the first other
        // character stays in the result.
        if (!is_unicode_white_space(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // Steps back over one whole character, with begin as the lower limit.
        U8_PREV(bytes, begin, previous, c);
        if (!is_unicode_white_space(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

namespace {

icu::UnicodeString from_utf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& unicode) {
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_upper_unicode(std::string_view text) {
    if (text.empty()) return {};
    // The root locale keeps the result independent of the process's default locale; Turkish rules,
    // for one, map i to a dotted capital.
    return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot()));
}

std::string to_lower_unicode(std::string_view text) {
    bool ascii = std::all_of(text.begin(), text.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot()));
}

}  // namespace zorv
