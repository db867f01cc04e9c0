/*
 * Rewrites an uploaded file's name in one pass over its code points, replacing, escaping, dropping
 * or copying each.
 */
#include "ai/upload_file_name.hpp"

#include <cstdint>

#include "core/unicode_text.hpp"

namespace zorv {

namespace {

bool is_removed_control(std::int32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string clean_upload_file_name(std::string_view name) {
    std::string clean;
    clean.reserve(name.size());
    for_each_code_point(name, [&](std::int32_t c, std::string_view bytes) {
        // Must be tested first: a negative code marks undecodable bytes, and is_removed_control
        // would drop it as being below 0x20.
        if (c < 0)
            clean += "\xEF\xBF\xBD";
        else if (c == '"')
            clean += "%22";
        else if (!is_removed_control(c))
            clean += bytes;
    });
    return clean;
}

}  // namespace zorv
