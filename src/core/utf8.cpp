/*
 * Decides what counts as valid UTF-8 and builds, repairs and trims such text.
 * valid_sequence_length judges one character; the whole-text check and the lossy copy step by its
 * result, and the search for a cut character probes padded copies with it. cut_on_char_boundary
 * looks only at the continuation bit pattern and does not check validity.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace zorv {

// `i` must be below s.size(): the lead byte is read before any length check.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t len;
    // Bounds for the second byte only. Some lead bytes narrow them: ED allows ED 9F BF (U+D7FF)
    // but not ED A0 80, a surrogate.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

std::size_t cut_character_at_end(std::string_view text) {
    for (std::size_t cut = 1; cut <= 3 && cut <= text.size(); ++cut) {
        const std::string_view start = text.substr(text.size() - cut);
        // Completed with the smallest continuation bytes each lead byte
        // allows, it must read as one character longer than the cut.
        for (const char second : {'\x80', '\x90', '\xA0'}) {
            std::string whole(start);
            if (cut == 1) whole += second;
            while (whole.size() < 4) whole += '\x80';
            const std::size_t length = valid_sequence_length(whole, 0);
            // E2 82 is padded to E2 82 80 80 and reads as 3 bytes, more than the cut of 2, so 2 is
            // returned. A finished C3 A9 reads as 2 and does not count.
            if (length > cut) return cut;
        }
    }
    return 0;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = valid_sequence_length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = valid_sequence_length(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // One byte only, so a good character after a bad lead survives: E2 41 gives U+FFFD,
            // then "A".
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string_view cut_on_char_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    // text[cut] is the first byte left out. While it is a continuation byte, the cut lies inside a
    // character.
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return text.substr(0, cut);
}

}  // namespace zorv
