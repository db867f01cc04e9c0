#pragma once
// Whole-file reads and writes with the operating system's error, for files
// the application keeps under its data folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/expected.hpp"

namespace zorv {

// The file's bytes; fails with the error of open or read (a directory gives
// EISDIR).
Expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& file);

enum class WriteMode {
    Replace,    // replace the file when it exists
    CreateNew,  // fail with EEXIST when it exists
};

// Puts exactly `bytes` at `file` or changes nothing there: the bytes go to a
// temporary file in the same folder (mode 0666 less the umask, flushed to
// disk) that is then renamed, or linked for CreateNew, into place. The
// temporary name begins with "." and ends with ".tmp".
Expected<Ok, std::error_code> write_file_atomically(const std::filesystem::path& file,
                                                    std::string_view bytes, WriteMode mode);

}  // namespace zorv
