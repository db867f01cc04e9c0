/*
 * The line break is added after the escaping, since log_text would turn it into a visible "\n".
 */
#include "core/logging/line_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/log_escape.hpp"

namespace zorv {

void LineSink::operator()(std::string_view text) const {
    std::string line = log_text(text);
    line += '\n';
    write_(line);
}

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report to
        }
        // write may take just part of the text, so the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace zorv
