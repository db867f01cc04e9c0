#pragma once
// Request bodies kept on disk as they arrive, each in a temporary file of
// its own in one folder, and the bound on their bytes on disk at once.
//
// A file is created unlinked (O_TMPFILE; where the file system lacks it,
// under a name unlinked as soon as it is created, and such names that a
// crash left are removed as the store starts), so it never outlives the
// store. It is closed, and its space freed, as its File goes: once its body
// is read back for its check, or its request is refused.
//
// What a File writes is counted against the bound before it is written: a
// write that would pass it is refused, nothing of it written, and so is a
// write the disk refuses (full, or past the file-size limit). Either way
// the File is then of no more use; nothing else is touched. Thread-safe:
// Files are written on the event loops and read on the checking threads.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "vadu_local/request_members.hpp"

namespace zorv::vadu {

class BodyFiles {
  public:
    // A read back leaves this much spare capacity beyond the body, so the
    // request's reader reads it in place.
    static constexpr std::size_t kReadPadding = kBodyPadding;

    class File {
      public:
        enum class Written { Done, PastTheBound, Failed };

        File(const File&) = delete;
        File& operator=(const File&) = delete;
        ~File();

        // Appends `bytes` with one write call, or refuses them; `error`
        // gets why the disk refused them.
        Written append(std::string_view bytes, std::string& error);
        std::size_t size() const { return size_; }
        // The whole body, in a string with kReadPadding spare capacity, or
        // why it could not be read.
        Expected<std::string, std::string> read_back() const;

      private:
        friend class BodyFiles;
        File(BodyFiles& files, int fd) : files_(files), fd_(fd) {}

        BodyFiles& files_;
        const int fd_;
        std::size_t size_ = 0;
        // Counted against the bound: what was written, and what a failed
        // write may have left.
        std::size_t counted_ = 0;
    };

    // Removes what a crash left of files that could not be made unlinked.
    BodyFiles(std::filesystem::path folder, std::size_t limit);
    BodyFiles(const BodyFiles&) = delete;
    BodyFiles& operator=(const BodyFiles&) = delete;

    // A new empty file, or why none could be made.
    Expected<std::unique_ptr<File>, std::string> create();
    std::size_t limit() const { return limit_; }

  private:
    int open_unlinked(std::string& error) const;

    const std::filesystem::path folder_;
    const std::size_t limit_;
    std::atomic<std::size_t> on_disk_{0};
};

}  // namespace zorv::vadu
