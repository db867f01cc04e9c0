#pragma once
// The free disk space the store keeps for the large requests it has taken,
// on the two disks they use: the body folder's, where a body's bytes still
// to come land, and the database's, where its record is written twice (the
// log, then the database itself).
//
// Every claim is counted here, under one lock, which is never held while
// a disk is read. A claim is admitted only when each disk's free space,
// read just before, covers every claim held on it, the new one included,
// plus what the disk keeps: on the database's disk the log's room (what
// copying the log's frames not yet copied may grow the database by, as the
// log copier last said: keep_for_log()), kKeptForSmallWrites and its
// floor, on the body folder's its floor. The writes that claim nothing are
// checked on the writer against a reading of the database's disk as the
// claims see it but for kKeptForSmallWrites, which is theirs
// (database_room(), WriteRoom), so neither kind takes the room the other
// counts on. The log's file grows only by the frames of writes, each
// counted by its write (a claim's first copy, a small write's cost), and
// what it holds is off the free space read: it is never counted twice. Bytes that moved from a
// claim onto a disk while it was read (a body written, a record copied) are counted once more, as
// still claimed, so a reading taken before they landed never lets in a claim that does not fit. Two
// folders on one file system (the same st_dev) are one disk, which keeps the larger floor. A disk
// whose free space cannot be read refuses nothing (a guard acts on what it measured; the disk is
// left to refuse the bytes itself).
//
// A Claim is a move-only handle, given back when it goes. It is taken at a
// request's head (or, for a body of unknown length, a MiB at a time as it
// grows), shrinks as the body's bytes are written (they are then in the
// free space read), passes from the body's file to its write, is resized
// to the record once the record's text, as the store writes it, is known,
// keeps only the database's copy once the write is committed (the log then
// holds the other), and goes once a checkpoint has copied the whole log
// into the database, or at once when its request is answered without a
// write. Thread-safe.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "vadu_local/disk/log_bounds.hpp"

namespace zorv::vadu {

// What a folder's file system says of itself.
struct DiskState {
    std::uint64_t free;  // bytes an unprivileged writer may still take
    std::uint64_t id;    // the folder's device: the same for two folders on one disk
};

// The one place the store reads a disk: statvfs of `folder` for its free
// space, stat for its device; none when either cannot be read.
std::optional<DiskState> read_disk(const std::filesystem::path& folder);

class DiskReserve {
  public:
    // The copies of a body's record the database writes: its log, then the
    // database itself.
    static constexpr std::uint64_t kRecordCopies = 2;
    // Kept on the database's disk from the claims for the writes that claim
    // nothing, so a stream of large bodies leaves small writes room; the
    // log's file may grow into it (the small writes' records are written
    // there first), so it is kept only beyond the log's own room to grow.
    static constexpr std::uint64_t kKeptForSmallWrites = 4 * 1024 * 1024;
    // Until the log copier first says: a whole log up to its bound, none of
    // it copied.
    static constexpr std::uint64_t kMostLogRoom = log_bounds::kStallAt;

    // A body of unknown length claims this much more at a time.
    static constexpr std::uint64_t kGrowStep = 1024 * 1024;

    // What one copy of a record text of `bytes` takes: a little more than
    // the text, for the pages' headers and the log's (24 bytes a 4 KiB
    // frame). Until its record is known, a body's claim takes its record to
    // be as large as itself; the store may write it out larger.
    static constexpr std::uint64_t record_bytes(std::uint64_t bytes) { return bytes + bytes / 64; }

    using DiskReader = std::function<std::optional<DiskState>(const std::filesystem::path&)>;

    struct Settings {
        std::filesystem::path body_folder;
        std::filesystem::path database_folder;
        std::uint64_t body_floor = 0;
        std::uint64_t database_floor = 0;
    };

    // A disk that kept too little for a claim, with the numbers; or, from
    // database_room(), the database's disk as read, `kept` beside no write.
    struct Short {
        std::filesystem::path folder;
        std::uint64_t free;
        std::uint64_t kept;
        // What the kept bytes are for, in the refusal's words.
        std::string kept_for;
    };

    class Claim {
      public:
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        ~Claim();

        // `bytes` of the body written: no longer to come.
        void wrote(std::uint64_t bytes);
        // The body grew to `size` bytes with no length announced: claims
        // them, rounded up to a whole kGrowStep, or says which disk could
        // not keep them (the claim is then unchanged). A handle holding
        // nothing yet claims on `reserve`.
        std::optional<Short> grow_to(DiskReserve& reserve, std::uint64_t size);
        // The body is whole, and its record, as the store writes it, is a
        // text of `bytes`: nothing more is to come, and the claim covers
        // that record instead, or says which disk could not keep a record
        // larger than claimed (the rest of the claim then unchanged).
        std::optional<Short> record_is(std::uint64_t bytes);
        // Its record is in the committed log: only the database's copy is
        // still to be written, by a checkpoint.
        void record_in_log();
        std::uint64_t to_come() const { return to_come_; }
        std::uint64_t on_database_disk() const { return record_ * copies_; }
        explicit operator bool() const { return reserve_ != nullptr; }

      private:
        friend class DiskReserve;
        Claim(DiskReserve* reserve, std::uint64_t to_come, std::uint64_t size, std::uint64_t record)
            : reserve_(reserve), to_come_(to_come), size_(size), record_(record) {}
        void give_back();

        DiskReserve* reserve_ = nullptr;
        std::uint64_t to_come_ = 0;
        std::uint64_t size_ = 0;    // the body's, announced or come
        std::uint64_t record_ = 0;  // one copy of its record
        std::uint64_t copies_ = kRecordCopies;
    };

    explicit DiskReserve(Settings settings);
    // For tests: disks read through `reader` instead of read_disk().
    static std::unique_ptr<DiskReserve> with_reader(Settings settings, DiskReader reader);
    // Every claim has been given back by then.
    ~DiskReserve();
    DiskReserve(const DiskReserve&) = delete;
    DiskReserve& operator=(const DiskReserve&) = delete;

    // A claim for a body of `bytes` none of which has come, carrying a
    // record of as many, or the disk that could not keep it.
    Expected<Claim, Short> claim(std::uint64_t bytes);
    // The database's disk read now, for the writes that claim nothing: its
    // free space, and what it keeps beside them (every claim held on it,
    // the log's room, its floor); none when it cannot be read.
    std::optional<Short> database_room() const;
    // What copying the log may grow the database by beyond the claims held,
    // from now on (the log copier's word).
    void keep_for_log(std::uint64_t bytes);
    bool one_disk() const { return one_disk_; }
    const Settings& settings() const { return settings_; }

  private:
    // The disks' free space, and the bytes that had landed on them from
    // claims by the time it was read.
    struct Reading {
        std::optional<DiskState> bodies;
        std::optional<DiskState> database;
        std::uint64_t landed_bodies = 0;
        std::uint64_t landed_records = 0;
    };

    DiskReserve(Settings settings, DiskReader reader);
    // Reads the disks; without the lock.
    Reading read() const;
    // With the lock held: what each disk keeps beside `to_come` and
    // `records` more (on one disk, all of it on the database's), for a
    // claim (`for_claim`: the small writes' room too) or a small write.
    struct Kept {
        std::uint64_t bodies;
        std::uint64_t database;
    };
    Kept kept(const Reading& reading, std::uint64_t to_come, std::uint64_t records,
              bool for_claim) const;
    const std::filesystem::path& database_folder() const;
    const char* database_kept_for() const;
    // With the lock held: the disk `reading` shows short of `to_come` and
    // `records` more.
    std::optional<Short> short_of(const Reading& reading, std::uint64_t to_come,
                                  std::uint64_t records) const;
    // Claims `to_come` and `records` more, or says which disk could not
    // keep them.
    std::optional<Short> admit(std::uint64_t to_come, std::uint64_t records);
    // Gives back part of what the claims hold; `written`: the bytes no
    // longer to come are on the body folder's disk now. Records given back
    // count as on the database's disk (copied by a checkpoint; one whose
    // write failed counts too, which only refuses more).
    void release(std::uint64_t to_come, std::uint64_t records, bool written);

    const Settings settings_;
    const DiskReader reader_;
    const bool one_disk_;
    mutable std::mutex mutex_;  // the three below
    std::uint64_t to_come_held_ = 0;
    std::uint64_t records_held_ = 0;
    std::uint64_t log_room_ = kMostLogRoom;
    // Bytes that left the claims for the disks, ever; changed with the
    // lock held, read without it before a disk is read.
    std::atomic<std::uint64_t> landed_bodies_{0};
    std::atomic<std::uint64_t> landed_records_{0};
};

}  // namespace zorv::vadu
