// libFuzzer target of the source editor's second decoding of its `file`
// value: the result is what decoding every "%" and two hex digits gives
// when that is valid UTF-8, else the value as received; never longer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "fuzz_check.hpp"
#include "workspace/file_editor.hpp"

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view received(reinterpret_cast<const char*>(data), size);
    const std::string path = zorv::decode_editor_path(received);
    const std::string expected = decoded(received);
    if (received.find('%') == std::string_view::npos || !zorv::is_valid_utf8(expected))
        FUZZ_CHECK(path == received);
    else
        FUZZ_CHECK(path == expected);
    FUZZ_CHECK(path.size() <= received.size());
    if (zorv::is_valid_utf8(received)) FUZZ_CHECK(zorv::is_valid_utf8(path));
    return 0;
}
