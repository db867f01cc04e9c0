/*
 * Weighs each write that holds no claim against one reading of the free space, keeps a running
 * total for the group, and turns a shortfall into a logged refusal.
 */
#include "vadu_local/work/write_room.hpp"

#include <fmt/format.h>

#include "vadu_local/disk/body_refusals.hpp"

namespace zorv::vadu {

void WriteRoom::say_if_short() const {
    const auto disk = reserve_.database_room();
    if (!disk || disk->free >= disk->kept) return;
    log_line(
        fmt::format("the database's disk has {} bytes free, under the {} kept for {} (in {}): "
                    "writes are refused as busy until there is room",
                    disk->free, disk->kept, disk->kept_for, disk->folder.string()));
}

std::optional<WriteFailure> WriteRoom::Group::admit(const PendingWrite& write) {
    // Its claim holds its room already.
    if (write.claim) return std::nullopt;
    // read_, not disk_, marks the reading as done, so a failed reading is not tried again for each
    // write of the group.
    if (!read_) {
        disk_ = room_.reserve_.database_room();
        read_ = true;
    }
    if (!disk_) return std::nullopt;
    // With 100 kept, 30 taken and a cost of 20, 150 are needed: 150 free admits the write, 149
    // refuses it. A refused write adds nothing to taken_, so a smaller one after it may still fit.
    const std::uint64_t needed = disk_->kept + taken_ + cost(write.record_bytes);
    if (needed <= disk_->free) {
        taken_ += cost(write.record_bytes);
        return std::nullopt;
    }
    DiskReserve::Short short_disk = *disk_;
    short_disk.kept = needed;
    BodyRefusal refusal = logged(room_.log_, record_disk_short(short_disk, write.record_bytes));
    return WriteFailure{WriteFailure::Kind::DiskShort, std::move(refusal.cause)};
}

}  // namespace zorv::vadu
