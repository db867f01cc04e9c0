#include "ui/number_format.hpp"

#include <array>
#include <charconv>

namespace zorv {

std::string format_shortest(double value) {
    // Fixed notation of the largest double needs 309 digits plus sign.
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed);
    if (ec != std::errc{}) return {};
    return std::string(buffer.data(), end);
}

}  // namespace zorv
