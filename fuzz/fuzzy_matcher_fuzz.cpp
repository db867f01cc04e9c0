// The fuzzy matcher on any bytes: no crash, and the results keep their
// promises. Input: the pattern, a NUL byte, the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/fuzzy_matcher.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const std::string_view pattern = input.substr(0, split);
    const std::string_view text =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    const auto& matcher = zorv::application_fuzzy_matcher();
    const auto score = matcher.score(text, pattern);
    if (pattern.empty() && score != 0) std::abort();
    // A text always holds itself.
    if (!matcher.score(text, text)) std::abort();
    // The same call gives the same answer (the per-thread buffers carry nothing over).
    if (matcher.score(text, pattern) != score) std::abort();

    return 0;
}
