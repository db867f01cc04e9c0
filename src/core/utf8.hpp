#pragma once
// UTF-8 checks for texts that come from outside (environment, requests,
// replies).

#include <string>
#include <string_view>

namespace zorv {

bool is_valid_utf8(std::string_view text);

// The text with every invalid byte sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The longest leading part of at most `limit` bytes that does not end inside
// a UTF-8 character (moved back at most three bytes), for shortened log texts.
std::string_view cut_on_char_boundary(std::string_view text, std::size_t limit);

}  // namespace zorv
