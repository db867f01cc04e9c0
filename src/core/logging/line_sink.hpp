#pragma once
// Where the logging code writes its own complaints and notices: standard
// error by default, a capturing function in tests.

#include <functional>
#include <string_view>

namespace zorv {

// Receives one finished line, newline included.
using LineSink = std::function<void(std::string_view line)>;

// Writes the text to standard error in one write call where the system allows,
// so lines of different threads are never mixed inside one line.
void write_stderr(std::string_view text);

}  // namespace zorv
