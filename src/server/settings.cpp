/*
 * Reads settings from the environment, treating unusable values as unset.
 */
#include "server/settings.hpp"

#include <charconv>
#include <cstdlib>

#include "server/url_codec.hpp"

namespace zorv {

std::optional<std::string> process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

unsigned handler_threads_setting(const EnvLookup& env) {
    auto text = env(kEnvHandlerThreads);
    if (!text) return kDefaultHandlerThreads;
    unsigned n = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    // from_chars stops at the first non-digit, so the end check turns "8x" into the default. A
    // sign, a leading blank, empty text or an overflowing number also gives the default.
    if (ec != std::errc{} || end != text->data() + text->size() || n == 0 || n > kMaxHandlerThreads)
        return kDefaultHandlerThreads;
    return n;
}

}  // namespace zorv
