/*
 * Tests an id and builds its .toml path; the builder checks nothing itself, so the test must come
 * first.
 */
#include "workspace/file_ids.hpp"

#include <algorithm>

namespace zorv {

bool is_file_name_id(std::string_view id) {
    // all_of holds for an empty range, so an empty id needs its own test.
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

std::filesystem::path id_file_path(const std::filesystem::path& dir, std::string_view folder,
                                   std::string_view id) {
    return dir / folder / (std::string(id) + ".toml");
}

}  // namespace zorv
