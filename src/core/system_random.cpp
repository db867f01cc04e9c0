/*
 * Fills a caller's buffer with random bytes from the kernel and builds a version-4 UUID from them,
 * returning an empty optional when the read fails.
 */
#include "core/system_random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace zorv {

bool fill_system_random(std::span<unsigned char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // One call may deliver fewer bytes than asked, so the next round resumes at the offset
        // already filled.
        ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::string> new_uuid_v4() {
    std::array<unsigned char, 16> bytes{};
    if (!fill_system_random(bytes)) return std::nullopt;
    // Only the high nibble changes: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 10
    constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Two digits per byte give groups of 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace zorv
