#pragma once
// Command-line settings of the local record-store service.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "core/expected.hpp"

namespace zorv::vadu {

struct ServiceOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: the system picks a free port
    std::string db_path;
    std::size_t max_body_bytes = 8 * 1024 * 1024;
    unsigned threads = 4;
};

struct ShowHelp {};

// The settings, a request for help, or the text of what was wrong.
Expected<std::variant<ServiceOptions, ShowHelp>, std::string> parse_options(int argc, char** argv);

std::string usage_text();

}  // namespace zorv::vadu
