#pragma once
// The room on the database's disk for the writes that claim none: bodies
// up to 16 KiB, whose records the disk reserve never sees. Before a group
// is committed, on the writer, the database's disk is read once (one
// statvfs a group, none when every write carries a claim) and each of its
// writes that claim nothing is taken, in order, when the free space read
// covers what it adds (cost()) beside the writes taken before it, on top
// of what the disk keeps: every claim held, the room the log may still
// take (DiskReserve::keep_for_log) and the floor. A
// write that does not fit is refused unrun as busy (DiskShort, the numbers
// in its answer), logged at most once a second with the body refusals,
// naming the folder. So the store's own writes never take the room a copy
// of its log needs, and the log can always start over; once room returns
// the next group is checked afresh and kept, with no restart. A disk whose
// free space cannot be read refuses nothing.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vadu_local/disk/disk_reserve.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/work/rpc_dispatch.hpp"

namespace zorv::vadu {

class WriteRoom {
  public:
    // Beside its record, a create changes one leaf of the table, one of
    // each of its two indexes, and sqlite_sequence's (AUTOINCREMENT
    // rewrites it each insert): four log frames. A split of any of the
    // three trees' leaves adds a frame for the new leaf and one for its
    // parent, and a page to the database: ten frames and three pages at
    // most, unless a split climbs past a leaf's parent (once in hundreds of
    // splits), which the disk's floor covers. Each frame is a page and its
    // 24-byte header.
    static constexpr std::uint64_t kPageBytes = 4096;
    static constexpr std::uint64_t kPagesAWrite = 10 * (kPageBytes + 24) + 3 * kPageBytes;

    // The most a write that claims nothing, of a record text of `bytes`,
    // adds to the database's disk: its record in the log and in the
    // database, and the pages above.
    static constexpr std::uint64_t cost(std::uint64_t bytes) {
        return DiskReserve::kRecordCopies * DiskReserve::record_bytes(bytes) + kPagesAWrite;
    }

    WriteRoom(DiskReserve& reserve, LogThrottle& log) : reserve_(reserve), log_(log) {}
    DiskReserve& reserve() { return reserve_; }

    // At start: one line when the database's disk already has less free
    // space than it keeps, so writes are refused until room returns.
    void say_if_short() const;

    // One group's look at the database's disk, read at its first write
    // that claims nothing.
    class Group {
      public:
        explicit Group(WriteRoom& room) : room_(room) {}
        // None when `write` may run; else its refusal, logged.
        std::optional<WriteFailure> admit(const PendingWrite& write);

      private:
        WriteRoom& room_;
        bool read_ = false;
        std::optional<DiskReserve::Short> disk_;  // none: not to be read
        std::uint64_t taken_ = 0;                 // by the writes admitted
    };

    // Refuses unrun, answering each, the jobs of a group (each with its
    // PendingWrite `write` and its `done`) the disk cannot take, and takes
    // them out of `group`.
    template <typename Job>
    void refuse_unfit(std::vector<Job>& group) {
        Group room(*this);
        std::erase_if(group, [&](Job& job) {
            auto refused = room.admit(job.write);
            if (!refused) return false;
            job.write.claim = {};
            job.done(job.write.reply(unexpected(std::move(*refused))));
            return true;
        });
    }

  private:
    DiskReserve& reserve_;
    LogThrottle& log_;
};

}  // namespace zorv::vadu
