#pragma once
// The room on the database's disk for the writes that claim none: bodies
// up to 16 KiB, whose records the disk reserve never sees. Before a group
// is committed, on the writer, the database's disk is read once (one
// statvfs a group, none when every write carries a claim) and its writes
// that claim nothing are taken in order while the free space read covers
// what they add (kRecordCopies copies of each record, and the pages a
// write changes beside them) on top of what the disk keeps: every claim
// held, the room for the log (DiskReserve::kKeptForLog) and the floor. A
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

#include "vadu_local/disk_reserve.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/rpc_dispatch.hpp"
#include "vadu_local/write_outcome.hpp"

namespace zorv::vadu {

class WriteRoom {
  public:
    // Beside its record, a write changes a few pages in the log and the
    // database: the table's leaf and the indexes'.
    static constexpr std::uint64_t kPagesAWrite = 4 * 4096;

    // What a write that claims nothing, of a record text of `bytes`, may
    // add to the database's disk.
    static constexpr std::uint64_t cost(std::uint64_t bytes) {
        return DiskReserve::kRecordCopies * DiskReserve::record_bytes(bytes) + kPagesAWrite;
    }

    WriteRoom(DiskReserve& reserve, LogThrottle& log) : reserve_(reserve), log_(log) {}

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
