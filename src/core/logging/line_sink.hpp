#pragma once
// Where the logging code writes its own lines (its complaints, the record
// events' trace): standard error by default, a capturing function in tests.
// A call writes one line whatever its text holds: the text's line breaks and
// control characters are escaped here (core/log_escape.hpp) and the line's
// break added, so no text a request or a record brings, and no call site that
// forgot it, can start a line of its own.

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zorv {

class LineSink {
  public:
    // `write` takes each finished line, escaped, its line break included.
    template <class Write>
    requires(!std::is_same_v<std::remove_cvref_t<Write>, LineSink> &&
             std::is_invocable_v<Write&, std::string_view>) LineSink(Write write)
        : write_(std::move(write)) {}

    // Writes `text` as one line.
    void operator()(std::string_view text) const;

  private:
    std::function<void(std::string_view)> write_;
};

// Writes the text to standard error as it is, in one write call where the
// system allows, so lines of different threads are never mixed inside one
// line.
void write_stderr(std::string_view text);

}  // namespace zorv
