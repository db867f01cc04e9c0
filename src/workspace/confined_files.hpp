#pragma once
// Reading and writing a file named by a request, confined to one folder (the
// data directory). The path is made absolute (a relative path is taken from
// the folder) and normalised; it must then begin with every component of the
// folder's canonical path, so a sibling "data2" is outside "data". The file
// is reached from the folder one component at a time with O_NOFOLLOW: a
// symbolic link anywhere below the folder, also at the target and also a
// dangling one, is refused as outside. What is read or written is exactly the
// path that was checked. A regular file with more than one name (a hard link)
// is refused as outside too: its other name may lie anywhere.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace zorv {

struct FileRefusal {
    enum class Kind {
        Outside,  // outside the folder, or reached through a symbolic link
        Failed,   // the system refused the read or write
        NoRoom,   // the write would take the data disk under its floor
    };
    Kind kind;
    std::string message;  // Failed: the system error text; NoRoom: the floor's
};

// The whole file as UTF-8 text; a folder, a missing file, a file that is not
// a regular file or not valid UTF-8 ("stream did not contain valid UTF-8")
// fail, and so does a file over `max_bytes`, its size taken from the opened
// file before anything is read ("file is too large to open: N bytes, more
// than the limit of M bytes").
Expected<std::string, FileRefusal> read_confined_file(const std::filesystem::path& folder,
                                                      std::string_view path,
                                                      std::uint64_t max_bytes);

// Creates or replaces the file with exactly `content`: the text is written to
// a new file in the same folder, flushed and renamed over the target, so the
// file holds the old text or the new one whole, never a mix, also when saves
// race. The target must be a regular file that may be written (a read-only
// file or a FIFO is refused); its permission bits are kept, a new file gets
// 0644 less the umask. Missing folders are not created. A file that does not
// exist yet must be named by an absolute path without ".." components, else it
// counts as outside. A text that would take the data folder's disk under its
// floor (server/data_disk_floor.hpp) is refused as NoRoom, the file untouched.
Expected<Ok, FileRefusal> write_confined_file(const std::filesystem::path& folder,
                                              std::string_view path, std::string_view content);

}  // namespace zorv
