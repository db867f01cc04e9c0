#pragma once
// Ids taken from a request that name a file of the data directory (a comment
// or a user file, "<id>.toml").

#include <filesystem>
#include <string_view>

namespace zorv {

// Only [A-Za-z0-9_-]+ names a file: no slash, dot, NUL or other byte can
// lead the name anywhere but into its own folder.
bool is_file_name_id(std::string_view id);

// `dir`/`folder`/`id`.toml, for an id that passed is_file_name_id.
std::filesystem::path id_file_path(const std::filesystem::path& dir, std::string_view folder,
                                   std::string_view id);

}  // namespace zorv
