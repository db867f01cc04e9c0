#pragma once
// Request bodies kept on disk as they arrive, each in a temporary file of
// its own in one folder, within three bounds: their bytes on disk at once,
// the free space the disk keeps for the database, and the descriptors kept
// for connections and the database.
//
// A file is created unlinked (O_TMPFILE; where the file system lacks it,
// under a name unlinked as soon as it is created, and such names that a
// crash left are removed as the store starts), so it never outlives the
// store. It is closed, and its space freed, as its File goes: once its body
// is read back for its check, or its request is refused.
//
// The disk keeps free, beside `kept_free` (room for ordinary writes and the
// operator's floor), the claim of every body on its way: what is still to
// come of it, and the record it carries twice, in the database's log and
// then in the database (kRecordCopies). A body's claim counts its announced
// length, or what has come of it when none was announced. Before each write
// the folder's free space is read (statvfs); a write that would leave less
// than the claims and `kept_free` is refused, and so is, at its head, a body
// whose claim does not fit. Where the database's folder is on another file
// system, each disk keeps its own part: the bodies' folder what is still to
// come of them, the database's the records and `kept_free`.
//
// What a File writes is counted against the bound before it is written: a
// write that would pass it, or the disk's keep, is refused, nothing of it
// written, and so is a write the disk refuses (full, or past the file-size
// limit). Either way the File is then of no more use; nothing else is
// touched. Every refusal is logged, at most once a second per cause.
// Thread-safe: Files are written on the event loops and read on the
// checking threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "vadu_local/descriptors.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/request_members.hpp"

namespace zorv::vadu {

class BodyFiles {
  public:
    // A read back leaves this much spare capacity beyond the body, so the
    // request's reader reads it in place.
    static constexpr std::size_t kReadPadding = kBodyPadding;
    // The copies of a body's record the database writes: its log, then the
    // database itself.
    static constexpr std::size_t kRecordCopies = 2;
    // Free space kept for the database's writes beside the bodies': the
    // size SQLite's log grows to before it is copied into the database
    // (1000 pages of 4 KiB), as the ordinary writes beside them need.
    static constexpr std::uint64_t kKeptForOtherWrites = 4 * 1024 * 1024;

    // Why a body may not go (on) to disk.
    struct Refusal {
        enum class Kind {
            PastTheBound,  // the bodies on disk at once would pass their bound
            DiskKept,      // the disk would keep less free space than it must
            Descriptors,   // too few descriptors would be left
            Failed,        // the disk refused its bytes
        };
        Kind kind;
        // What the answer says: the numbers that refused it, or what the
        // disk said.
        std::string cause;
        // The folder whose disk kept too little free (logged, never
        // answered).
        std::filesystem::path folder{};
    };

    struct Settings {
        std::filesystem::path folder;
        // The bytes of bodies on disk at once.
        std::size_t limit;
        // Free space kept beside the bodies' claims.
        std::uint64_t kept_free = 0;
        // The database's folder, when it may be on another disk.
        std::filesystem::path database_folder{};
    };

    class File {
      public:
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        ~File();

        // Appends `first` then `second` with one write call, or refuses
        // them.
        std::optional<Refusal> append(std::string_view first, std::string_view second = {});
        std::size_t size() const { return size_; }
        // The whole body, in a string with kReadPadding spare capacity, or
        // why it could not be read.
        Expected<std::string, std::string> read_back() const;

      private:
        friend class BodyFiles;
        File(BodyFiles& files, int fd, Descriptors::Held descriptor, std::size_t expected)
            : files_(files), fd_(fd), descriptor_(std::move(descriptor)), expected_(expected) {}

        BodyFiles& files_;
        const int fd_;
        Descriptors::Held descriptor_;
        // The body's announced length, or what has come of it.
        std::size_t expected_;
        std::size_t size_ = 0;
        // Counted against the bound: what was written, and what a failed
        // write may have left.
        std::size_t counted_ = 0;
        // Counted in the claims on the disk, and of them its record's copies.
        std::uint64_t claimed_ = 0;
        std::uint64_t records_claimed_ = 0;
    };

    // Removes what a crash left of files that could not be made unlinked.
    BodyFiles(Settings settings, Descriptors& descriptors, LogThrottle& log);
    BodyFiles(const BodyFiles&) = delete;
    BodyFiles& operator=(const BodyFiles&) = delete;

    // Whether a body announcing `bytes` may come: refused at its head when
    // its file could not be opened or its claim does not fit on the disk.
    std::optional<Refusal> admit(std::size_t bytes);
    // A new empty file for a body of `expected` bytes (0: unknown), or why
    // none could be made.
    Expected<std::unique_ptr<File>, Refusal> create(std::size_t expected = 0);
    std::size_t limit() const { return settings_.limit; }

  private:
    // A descriptor, or -1 with `code` the error.
    int open_unlinked(int& code) const;
    // Free space of the folder's file system; none when it cannot be read.
    static std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);
    // With `claim` more counted: a refusal when the disk would keep too
    // little; the claim is kept only when there is none.
    std::optional<Refusal> claim_disk(std::uint64_t claim, std::uint64_t records);
    Refusal refused(Refusal refusal);
    Refusal short_of_descriptors() const;

    const Settings settings_;
    const bool database_disk_apart_;
    Descriptors& descriptors_;
    LogThrottle& log_;
    std::atomic<std::size_t> on_disk_{0};
    std::atomic<std::uint64_t> claimed_{0};
    std::atomic<std::uint64_t> records_claimed_{0};
};

}  // namespace zorv::vadu
