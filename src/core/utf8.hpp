#pragma once
// UTF-8 checks for texts that come from outside (environment, requests,
// replies).

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv {

bool is_valid_utf8(std::string_view text);

// The length of the valid UTF-8 character starting at `text[at]`, or 0 when
// the bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF included).
std::size_t valid_sequence_length(std::string_view text, std::size_t at);

// The length of a character cut short at the very end of the text (as a
// write stopped part-way leaves it): 1 to 3 bytes that begin a valid UTF-8
// character and end before it does. 0 when the text does not end so.
std::size_t cut_character_at_end(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most
// U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The text with every invalid byte sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The longest leading part of at most `limit` bytes that does not end inside
// a UTF-8 character (moved back at most three bytes), for shortened log texts.
std::string_view cut_on_char_boundary(std::string_view text, std::size_t limit);

}  // namespace zorv
