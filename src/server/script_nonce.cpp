/*
 * Encodes 16 random bytes as base64url on the first call and keeps the text for later ones. A
 * failed draw stores nothing.
 */
#include "server/script_nonce.hpp"

#include <array>
#include <stdexcept>

#include "core/system_random.hpp"

namespace zorv {

const std::string& ScriptNonce::text() {
    if (text_) return *text_;
    std::array<unsigned char, 16> bytes{};
    if (!fill_system_random(bytes))
        throw std::runtime_error("no random bytes for a page's script nonce");
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve(22);
    unsigned bits = 0;
    int held = 0;
    for (unsigned char byte : bytes) {
        // Only the low `held` bits are still needed; older ones may shift out of the top.
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += kAlphabet[(bits >> held) & 0x3F];
        }
    }
    // 128 bits fill 21 characters and leave 2 bits, which four zero bits pad into the 22nd.
    if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3F];
    text_ = std::move(out);
    return *text_;
}

}  // namespace zorv
