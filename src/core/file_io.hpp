#pragma once
// Whole-file reads and writes with the operating system's error, for files
// the application keeps under its data folder.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/expected.hpp"

namespace zorv {

// An open file descriptor, closed when the object goes.
class FileHandle {
  public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now; the close error, if any, as an errno value (0 for none).
    int close();

  private:
    int fd_;
};

enum class OpenFor { Reading, ReadingAndWriting };

struct OpenedFile {
    FileHandle handle;
    struct stat status {};  // of the opened file
};

// Opens a file, following symbolic links, and requires a regular file there:
// a directory fails with EISDIR, a FIFO, a device or a socket with EINVAL.
// The open does not block (a FIFO without a writer would hold the caller),
// and the kind is taken from the opened file, so the file checked is the one
// read.
Expected<OpenedFile, std::error_code> open_regular_file(const std::filesystem::path& file,
                                                        OpenFor purpose);

// The bytes of an open file from its start, read to its end but never more
// than `max_bytes` + 1 of them: a file longer than `max_bytes` fails with
// EFBIG.
Expected<std::string, std::error_code> read_open_file(int fd, std::uint64_t max_bytes);

// `open_regular_file` for reading, then `read_open_file`.
Expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& file,
                                                       std::uint64_t max_bytes);

enum class WriteMode {
    Replace,    // replace the file when it exists
    CreateNew,  // fail with EEXIST when it exists
};

// Puts exactly `bytes` at `file` or changes nothing there: the bytes go to a
// temporary file in the same folder (mode 0666 less the umask, flushed to
// disk) that is then renamed into place; for CreateNew the rename refuses an
// existing name (RENAME_NOREPLACE), so the new file never has a second name.
// The temporary name begins with "." and ends with ".tmp". The folder is
// flushed after the rename, so that the new name lasts a crash too (a
// failure of that flush is not reported: the bytes are in place). `placed`,
// when given, receives the status of the file as it lies at `file` afterwards.
Expected<Ok, std::error_code> write_file_atomically(const std::filesystem::path& file,
                                                    std::string_view bytes, WriteMode mode,
                                                    struct stat* placed = nullptr);

// Makes the folder and every missing folder above it, flushing each new
// folder's parent after making it, so that the new folders last a crash. An
// existing folder is left as it is.
Expected<Ok, std::error_code> create_folders_flushed(const std::filesystem::path& folder);

// Flushes a folder's entries (new names, removed names) to disk; the
// operating system's error on failure.
Expected<Ok, std::error_code> flush_folder(const std::filesystem::path& folder);

}  // namespace zorv
