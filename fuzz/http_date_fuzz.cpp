// The reading of an HTTP date (If-Modified-Since) on any bytes: a text it
// reads is written back the same by http_date, but for the weekday, which
// the reading does not check, and a leap second, which moves on to the next
// minute.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "server/http_date.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto date = zorv::parse_http_date(text);
    if (!date || text.substr(23, 2) == "60") return 0;
    const std::string written = zorv::http_date(*date);
    FUZZ_CHECK(written.size() == text.size());
    FUZZ_CHECK(std::string_view(written).substr(3) == text.substr(3));
    return 0;
}
