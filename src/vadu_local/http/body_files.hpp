#pragma once
// Request bodies kept on disk as they arrive, each in a temporary file of
// its own in one folder, within the bound on their bytes on disk at once
// (--max-disk-body-bytes).
//
// A file is created unlinked (O_TMPFILE; where the file system lacks it,
// under a name unlinked as soon as it is created, and such names that a
// crash left are removed as the store starts), so it never outlives the
// store. It is closed, and its space freed, as its File goes: once its body
// is read back for its check, or its request is refused.
//
// A File holds its body's claim on the disks (DiskReserve): taken at the
// request's head when its length was announced, else grown as its bytes
// come, a MiB at a time. What is written is no longer to come; the claim
// leaves with take_claim() for the write the body becomes, and is fitted to
// its record once checked (fit_record()).
//
// What a File writes is counted against the bound before it is written: a
// write that would pass it, or that its claim could not cover, is refused,
// nothing of it written, and so is a write the disk refuses (full, or past
// the file-size limit). Either way the File is then of no more use; nothing
// else is touched. Every refusal is logged (body_refusals.hpp). Thread-safe:
// Files are written on the event loops and read on the checking threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "vadu_local/disk/body_refusals.hpp"
#include "vadu_local/disk/descriptors.hpp"
#include "vadu_local/disk/disk_reserve.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/work/request_members.hpp"

namespace zorv::vadu {

class BodyFiles {
  public:
    // A read back leaves this much spare capacity beyond the body, so the
    // request's reader reads it in place.
    static constexpr std::size_t kReadPadding = kBodyPadding;

    struct Settings {
        std::filesystem::path folder;
        // The bytes of bodies on disk at once.
        std::size_t limit;
    };

    class File {
      public:
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        ~File();

        // Appends `first` then `second` with one write call, or refuses
        // them.
        std::optional<BodyRefusal> append(std::string_view first, std::string_view second = {});
        std::size_t size() const { return size_; }
        // The whole body, in a string with kReadPadding spare capacity, or
        // why it could not be read.
        Expected<std::string, std::string> read_back() const;
        // The body's claim on the disks, for the write it becomes.
        DiskReserve::Claim take_claim() { return std::move(claim_); }

      private:
        friend class BodyFiles;
        File(BodyFiles& files, int fd, Descriptors::Held descriptor, DiskReserve::Claim claim)
            : files_(files),
              fd_(fd),
              descriptor_(std::move(descriptor)),
              claim_(std::move(claim)) {}

        BodyFiles& files_;
        const int fd_;
        Descriptors::Held descriptor_;
        DiskReserve::Claim claim_;
        std::size_t size_ = 0;
        // Counted against the bound: what was written, and what a failed
        // write may have left.
        std::size_t counted_ = 0;
    };

    // Removes what a crash left of files that could not be made unlinked.
    BodyFiles(Settings settings, Descriptors& descriptors, DiskReserve& reserve, LogThrottle& log);
    BodyFiles(const BodyFiles&) = delete;
    BodyFiles& operator=(const BodyFiles&) = delete;

    // The claim of a body announcing `bytes`, taken at its head: refused
    // when its file could not take a descriptor or the disks cannot keep it.
    Expected<DiskReserve::Claim, BodyRefusal> admit(std::size_t bytes);
    // Fits a whole body's `claim` to the record it is written out as, a text
    // of `record_bytes`: refused when a disk cannot keep a record that much
    // larger than the claim held.
    std::optional<BodyRefusal> fit_record(DiskReserve::Claim& claim, std::uint64_t record_bytes);
    // A new empty file for a body holding `claim` (empty: its length was
    // not announced), or why none could be made.
    Expected<std::unique_ptr<File>, BodyRefusal> create(DiskReserve::Claim claim = {});
    std::size_t limit() const { return settings_.limit; }
    const std::filesystem::path& folder() const { return settings_.folder; }

  private:
    // A descriptor, or -1 with `code` the error.
    int open_unlinked(int& code) const;
    BodyRefusal refused(BodyRefusal refusal) { return logged(log_, std::move(refusal)); }

    const Settings settings_;
    Descriptors& descriptors_;
    DiskReserve& reserve_;
    LogThrottle& log_;
    std::atomic<std::size_t> on_disk_{0};
};

}  // namespace zorv::vadu
