#pragma once
// Reading and writing a file named by a request, confined to one folder (the
// data directory). The path is made absolute (a relative path is taken from
// the folder) and normalised; it must then begin with every component of the
// folder's canonical path, so a sibling "data2" is outside "data". The file
// is reached from the folder one component at a time with O_NOFOLLOW: a
// symbolic link anywhere below the folder, also at the target and also a
// dangling one, is refused as outside. What is read or written is exactly the
// path that was checked.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace zorv {

struct FileRefusal {
    enum class Kind {
        Outside,  // outside the folder, or reached through a symbolic link
        Failed,   // the system refused the read or write
    };
    Kind kind;
    std::string message;  // Failed: the system error text
};

// The whole file as UTF-8 text; a folder, a missing file, a file that is not
// a regular file or not valid UTF-8 ("stream did not contain valid UTF-8")
// fail.
Expected<std::string, FileRefusal> read_confined_file(const std::filesystem::path& folder,
                                                      std::string_view path);

// Creates or rewrites the file with exactly `content`. Missing folders are
// not created. A file that does not exist yet must be named by an absolute
// path without ".." components, else it counts as outside.
Expected<Ok, FileRefusal> write_confined_file(const std::filesystem::path& folder,
                                              std::string_view path, std::string_view content);

}  // namespace zorv
