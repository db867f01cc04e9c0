/*
 * Admits claims on free disk space by setting what the disks report against what is already
 * promised. Each claim passes through admit(), which reads the disks without the lock, then checks
 * and adds to the held totals under it. As bytes are written, release() moves them from the held
 * totals to the landed counters, and kept() uses those to allow for writes that raced with a
 * reading. A Claim points back at its reserve and returns whatever it still holds when it ends, so
 * the reserve must outlive its claims.
 */
#include "vadu_local/disk/disk_reserve.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cassert>
#include <utility>

namespace zorv::vadu {

std::optional<DiskState> read_disk(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
    // Told apart by device, as the system tells them: f_fsid may read 0
    // on every disk (statfs(2)).
    struct stat itself {};
    if (::stat(folder.c_str(), &itself) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit it is counted in:
    // 1000 blocks of 4096 bytes are 4,096,000 bytes free.
    return DiskState{std::uint64_t{disk.f_bavail} * disk.f_frsize, std::uint64_t{itself.st_dev}};
}

namespace {

// Whether two folders are on one device; so when either cannot be
// read, as the pair is then judged by the one disk that can.
bool on_one_disk(const DiskReserve::DiskReader& reader, const DiskReserve::Settings& settings) {
    if (settings.body_folder.empty() || settings.database_folder.empty()) return true;
    const auto bodies = reader(settings.body_folder);
    const auto database = reader(settings.database_folder);
    return !bodies || !database || bodies->id == database->id;
}

}  // namespace

DiskReserve::DiskReserve(Settings settings) : DiskReserve(std::move(settings), read_disk) {}

// one_disk_ is worked out from reader_ and settings_, so it must stay declared after them. It is
// settled once, and a folder moved to another device later isn't noticed.
DiskReserve::DiskReserve(Settings settings, DiskReader reader)
    : settings_(std::move(settings)),
      reader_(std::move(reader)),
      one_disk_(on_one_disk(reader_, settings_)) {}

// Uses new because the constructor is private, out of make_unique's reach.
std::unique_ptr<DiskReserve> DiskReserve::with_reader(Settings settings, DiskReader reader) {
    return std::unique_ptr<DiskReserve>(new DiskReserve(std::move(settings), std::move(reader)));
}

DiskReserve::~DiskReserve() {
    assert(to_come_held_ == 0 && records_held_ == 0);
}

DiskReserve::Reading DiskReserve::read() const {
    Reading reading;
    // Before the disks: what lands later is not in the space read.
    reading.landed_bodies = landed_bodies_.load();
    reading.landed_records = landed_records_.load();
    if (one_disk_) {
        // On one disk only this field is filled, and reading.bodies stays empty.
        reading.database = reader_(database_folder());
    } else {
        reading.bodies = reader_(settings_.body_folder);
        reading.database = reader_(settings_.database_folder);
    }
    return reading;
}

// Falls back to the body folder when no database folder is set, so the single disk is still read
// and named.
const std::filesystem::path& DiskReserve::database_folder() const {
    return settings_.database_folder.empty() ? settings_.body_folder : settings_.database_folder;
}

const char* DiskReserve::database_kept_for() const {
    return one_disk_ ? "the bodies being received, the records being written, the database's "
                       "log and the disk's floor"
                     : "the records being written, the database's log and the disk's floor";
}

// If 10 MiB are held, 5 MiB are asked for and 2 MiB landed since the reading, the bodies count for
// 17 MiB. The landed counters only grow, and they change under the same lock as the held totals,
// so the difference can't go below zero and no byte drops out between the two.
DiskReserve::Kept DiskReserve::kept(const Reading& reading, std::uint64_t to_come,
                                    std::uint64_t records, bool for_claim) const {
    // What landed since the reading is in the claims no more, nor perhaps
    // in the space read: counted as still claimed.
    const std::uint64_t bodies =
        to_come_held_ + to_come + (landed_bodies_.load() - reading.landed_bodies);
    const std::uint64_t for_log = log_room_ + (for_claim ? kKeptForSmallWrites : 0);
    const std::uint64_t database =
        records_held_ + records + for_log + (landed_records_.load() - reading.landed_records);
    // One free space serves both folders, so the floors aren't added: 1 GiB and 2 GiB keep 2 GiB,
    // not 3.
    if (one_disk_)
        return {0, bodies + database + std::max(settings_.body_floor, settings_.database_floor)};
    return {bodies + settings_.body_floor, database + settings_.database_floor};
}

std::optional<DiskReserve::Short> DiskReserve::short_of(const Reading& reading,
                                                        std::uint64_t to_come,
                                                        std::uint64_t records) const {
    auto check = [](const std::optional<DiskState>& disk, const std::filesystem::path& folder,
                    std::uint64_t kept, const char* kept_for) -> std::optional<Short> {
        // Free space exactly equal to what is kept is enough.
        if (!disk || disk->free >= kept) return std::nullopt;
        return Short{folder, disk->free, kept, kept_for};
    };
    // Checked as a claim, so the small writes' room is kept on top of the log's.
    const Kept keep = kept(reading, to_come, records, true);
    if (!one_disk_) {
        if (auto bodies_short = check(reading.bodies, settings_.body_folder, keep.bodies,
                                      "the bodies being received and the disk's floor"))
            return bodies_short;
    }
    return check(reading.database, database_folder(), keep.database, database_kept_for());
}

// Returns the numbers whether or not there is room; the caller compares them with its own write.
std::optional<DiskReserve::Short> DiskReserve::database_room() const {
    const Reading reading = read();
    if (!reading.database) return std::nullopt;
    std::lock_guard lock(mutex_);
    return Short{database_folder(), reading.database->free, kept(reading, 0, 0, false).database,
                 database_kept_for()};
}

// Replaces the earlier figure rather than adding to it. Claims already admitted stay, and only
// later checks see the new one.
void DiskReserve::keep_for_log(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    log_room_ = bytes;
}

// The check and the additions share one hold of the lock, so two requests can't both be let in on
// the same free bytes. The lock ends with each pass, before the disks are read again.
std::optional<DiskReserve::Short> DiskReserve::admit(std::uint64_t to_come, std::uint64_t records) {
    for (int readings = 1;; ++readings) {
        const Reading reading = read();
        std::lock_guard lock(mutex_);
        auto refused = short_of(reading, to_come, records);
        if (!refused) {
            to_come_held_ += to_come;
            records_held_ += records;
            // Bytes can land after the counters were loaded but before the disk was read: they are
            // then gone from the free space and also counted as claimed. A second reading clears
            // that up, and its refusal is final even if more landed meanwhile, so the loop ends.
            return std::nullopt;
        }
        // Refused with bytes counted twice, perhaps: read once more.
        const bool landed = landed_bodies_.load() != reading.landed_bodies ||
                            landed_records_.load() != reading.landed_records;
        if (!landed || readings == 2) return refused;
    }
}

// A body of 6,400 bytes claims 6,400 to come and a record of 6,400 + 100 = 6,500, taken twice:
// 13,000 on the database's disk.
Expected<DiskReserve::Claim, DiskReserve::Short> DiskReserve::claim(std::uint64_t bytes) {
    const std::uint64_t record = record_bytes(bytes);
    if (auto refused = admit(bytes, kRecordCopies * record)) return unexpected(std::move(*refused));
    return Claim(this, bytes, bytes, record);
}

void DiskReserve::release(std::uint64_t to_come, std::uint64_t records, bool written) {
    std::lock_guard lock(mutex_);
    assert(to_come_held_ >= to_come && records_held_ >= records);
    to_come_held_ -= to_come;
    records_held_ -= records;
    // Body bytes that were given up never reached the disk, so they leave the held total without
    // being counted as landed.
    if (written) landed_bodies_ += to_come;
    landed_records_ += records;
}

// The emptied handle gets its two copies back, as grow_to() expects of a handle that starts
// afresh.
DiskReserve::Claim::Claim(Claim&& other) noexcept
    : reserve_(std::exchange(other.reserve_, nullptr)),
      to_come_(std::exchange(other.to_come_, 0)),
      size_(std::exchange(other.size_, 0)),
      record_(std::exchange(other.record_, 0)),
      copies_(std::exchange(other.copies_, kRecordCopies)) {}

DiskReserve::Claim& DiskReserve::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // What this handle held goes back before it takes over the other's, or those bytes would
        // stay held for good. The self-check above keeps a claim from giving itself away.
        give_back();
        reserve_ = std::exchange(other.reserve_, nullptr);
        to_come_ = std::exchange(other.to_come_, 0);
        size_ = std::exchange(other.size_, 0);
        record_ = std::exchange(other.record_, 0);
        copies_ = std::exchange(other.copies_, kRecordCopies);
    }
    return *this;
}

DiskReserve::Claim::~Claim() {
    give_back();
}

// Clearing reserve_ makes a second call do nothing, so the same bytes can't be returned twice.
void DiskReserve::Claim::give_back() {
    if (reserve_) reserve_->release(to_come_, on_database_disk(), false);
    reserve_ = nullptr;
    to_come_ = size_ = record_ = 0;
}

// Capped at what is still to come: with 100 claimed, two writes of 60 release 60 and then 40.
// size_ stays as it was, since grow_to() compares with the body's whole size.
void DiskReserve::Claim::wrote(std::uint64_t bytes) {
    const std::uint64_t done = std::min(bytes, to_come_);
    if (!reserve_ || done == 0) return;
    reserve_->release(done, 0, true);
    to_come_ -= done;
}

std::optional<DiskReserve::Short> DiskReserve::Claim::grow_to(DiskReserve& reserve,
                                                              std::uint64_t size) {
    if (!reserve_) reserve_ = &reserve;
    // A claim belongs to one reserve for its life, and can grow only while both copies of its
    // record are still ahead.
    assert(reserve_ == &reserve && copies_ == kRecordCopies);
    if (size <= size_) return std::nullopt;
    // A step at a time, so the disks are read once a step, not a piece.
    const std::uint64_t claimed = (size + kGrowStep - 1) / kGrowStep * kGrowStep;
    const std::uint64_t more = claimed - size_;
    const std::uint64_t record = record_bytes(claimed);
    // Only the difference is asked for: going from 1 to 2 MiB adds 1,048,576 to come and twice
    // 1,064,960 for the record.
    if (auto refused = reserve.admit(more, kRecordCopies * (record - record_))) {
        // A handle that held nothing goes back to empty, so it still tests false after the
        // refusal.
        if (size_ == 0) reserve_ = nullptr;
        return refused;
    }
    to_come_ += more;
    size_ = claimed;
    record_ = record;
    return std::nullopt;
}

std::optional<DiskReserve::Short> DiskReserve::Claim::record_is(std::uint64_t bytes) {
    if (!reserve_) return std::nullopt;
    // The body is whole: what was claimed of it and did not come never will.
    if (to_come_ > 0) reserve_->release(std::exchange(to_come_, 0), 0, false);
    const std::uint64_t record = record_bytes(bytes);
    if (record <= record_) {
        reserve_->release(0, copies_ * (record_ - record), false);
    } else if (auto refused = reserve_->admit(0, copies_ * (record - record_))) {
        return refused;
    }
    record_ = record;
    return std::nullopt;
}

// Gives back the log's copy: a record of 6,500 goes from 13,000 held to 6,500. With one copy left,
// a repeated call returns at once, so the database's copy stays claimed until the handle ends.
void DiskReserve::Claim::record_in_log() {
    if (!reserve_ || copies_ <= 1) return;
    reserve_->release(0, record_ * (copies_ - 1), true);
    copies_ = 1;
}

}  // namespace zorv::vadu
