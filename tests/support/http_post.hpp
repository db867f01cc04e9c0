#pragma once
// A plain HTTP/1.1 request to a loopback service, for tests that must send
// what a well-behaved client never would (broken JSON, missing headers).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::testing {

struct HttpAnswer {
    unsigned status = 0;
    std::string body;  // as sent, chunked framing removed, not decoded
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of the header (any case), or "<none>".
    std::string header(std::string_view name) const;
};

// Sends one request on a new connection to 127.0.0.1:`port` and reads the answer.
HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body);

// Writes `request_text` as it is on a new connection and reads one answer.
HttpAnswer http_raw(std::uint16_t port, const std::string& request_text);

}  // namespace zorv::testing
