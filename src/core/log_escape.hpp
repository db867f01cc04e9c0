#pragma once
// Text bound for a log line, made so that no text can break or forge one: a
// line break or control character becomes a readable escape, so whatever a
// visitor or a record wrote stays on the line it was logged on, and nothing
// it holds reaches a terminal as a command.
//
//   "\n" "\r" "\t"       line feed, carriage return, tab
//   "\x1b" ("\xHH")      the other C0 controls (ESC among them) and DEL
//   "\u0085" ("\uHHHH")  the C1 controls U+0080 to U+009F (U+0085, the next
//                        line, among them), the line and paragraph separators
//                        U+2028 and U+2029, and the bidirectional embeddings,
//                        overrides and isolates (U+202A to U+202E, U+2066 to
//                        U+2069), which could show a line in another order
//   "\xHH"               each byte that is not part of valid UTF-8
//
// Every other character, a backslash included, is kept as it is: the escapes
// are for reading, and a text can only ever spell one on its own line.

#include <string>
#include <string_view>

namespace zorv {

// Appends `text` to `out`, escaped as above.
void append_log_text(std::string& out, std::string_view text);

// `text` escaped as above.
std::string log_text(std::string_view text);

}  // namespace zorv
