/*
 * Decides, before anything is written, whether the disks can keep a request body and the database
 * record it becomes. Two sums, to_come_held_ and records_held_, stand for space promised but not
 * yet used, and short_of() weighs them with a new demand against the free space it reads at that
 * moment. claim() and Claim::grow_to() add to the sums once that check passes; wrote(),
 * record_in_log() and give_back() hand parts back through release(). A Claim points to its
 * reserve, which must outlive it.
 */
#include "vadu_local/disk_reserve.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cassert>
#include <utility>

namespace zorv::vadu {

std::optional<DiskState> read_disk(const std::filesystem::path& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 are 4096000 bytes. It is widened first so the product is worked out in 64 bits.
    return DiskState{std::uint64_t{disk.f_bavail} * disk.f_frsize, std::uint64_t{disk.f_fsid}};
}

namespace {

// Whether two folders are on one file system; so when either cannot be
// read, as the pair is then judged by the one disk that can.
bool on_one_disk(const DiskReserve::DiskReader& reader, const DiskReserve::Settings& settings) {
    if (settings.body_folder.empty() || settings.database_folder.empty()) return true;
    const auto bodies = reader(settings.body_folder);
    const auto database = reader(settings.database_folder);
    return !bodies || !database || bodies->id == database->id;
}

}  // namespace

DiskReserve::DiskReserve(Settings settings) : DiskReserve(std::move(settings), read_disk) {}

// one_disk_ is worked out from the members, as the parameters have been moved from by then, so
// settings_ and reader_ must be declared before it. It is found once and not looked at again.
DiskReserve::DiskReserve(Settings settings, DiskReader reader)
    : settings_(std::move(settings)),
      reader_(std::move(reader)),
      one_disk_(on_one_disk(reader_, settings_)) {}

std::unique_ptr<DiskReserve> DiskReserve::with_reader(Settings settings, DiskReader reader) {
    return std::unique_ptr<DiskReserve>(new DiskReserve(std::move(settings), std::move(reader)));
}

DiskReserve::~DiskReserve() {
    assert(to_come_held_ == 0 && records_held_ == 0);
}

// Call with mutex_ held: it reads both sums, and its answer holds only until they change.
std::optional<DiskReserve::Short> DiskReserve::short_of(std::uint64_t to_come,
                                                        std::uint64_t records) const {
    auto check = [this](const std::filesystem::path& folder, std::uint64_t kept,
                        const char* kept_for) -> std::optional<Short> {
        const auto disk = reader_(folder);
        // A disk that cannot be read refuses nothing, and free space exactly equal to what must be
        // kept is enough.
        if (!disk || disk->free >= kept) return std::nullopt;
        return Short{folder, disk->free, kept, kept_for};
    };
    const std::uint64_t bodies = to_come_held_ + to_come;
    const std::uint64_t database = records_held_ + records + kKeptForOtherWrites;
    if (one_disk_) {
        const auto& folder =
            settings_.database_folder.empty() ? settings_.body_folder : settings_.database_folder;
        // On one disk the demands add up but the floor is kept once, the larger of the two: floors
        // of 5 and 8 keep 8, not 13.
        return check(folder,
                     bodies + database + std::max(settings_.body_floor, settings_.database_floor),
                     "the bodies being received, the records they carry, the database's other "
                     "writes and the disk's floor");
    }
    if (auto bodies_short = check(settings_.body_folder, bodies + settings_.body_floor,
                                  "the bodies being received and the disk's floor"))
        return bodies_short;
    return check(settings_.database_folder, database + settings_.database_floor,
                 "the records the bodies being received carry, the database's other writes and "
                 "the disk's floor");
}

Expected<DiskReserve::Claim, DiskReserve::Short> DiskReserve::claim(std::uint64_t bytes) {
    const std::uint64_t record = record_bytes(bytes);
    const std::uint64_t records = kRecordCopies * record;
    std::lock_guard lock(mutex_);
    // Checked and added under one lock, so two claims cannot both count on the same free bytes. A
    // refusal leaves the sums as they were.
    if (auto refused = short_of(bytes, records)) return unexpected(std::move(*refused));
    to_come_held_ += bytes;
    records_held_ += records;
    return Claim(this, bytes, bytes, record);
}

void DiskReserve::release(std::uint64_t to_come, std::uint64_t records) {
    std::lock_guard lock(mutex_);
    assert(to_come_held_ >= to_come && records_held_ >= records);
    to_come_held_ -= to_come;
    records_held_ -= records;
}

DiskReserve::Claim::Claim(Claim&& other) noexcept
    : reserve_(std::exchange(other.reserve_, nullptr)),
      to_come_(std::exchange(other.to_come_, 0)),
      size_(std::exchange(other.size_, 0)),
      record_(std::exchange(other.record_, 0)),
      copies_(std::exchange(other.copies_, kRecordCopies)) {}

DiskReserve::Claim& DiskReserve::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        give_back();
        reserve_ = std::exchange(other.reserve_, nullptr);
        to_come_ = std::exchange(other.to_come_, 0);
        size_ = std::exchange(other.size_, 0);
        record_ = std::exchange(other.record_, 0);
        // The claim moved from goes back to a full count of copies, which grow_to() asserts, so it
        // can be grown afresh.
        copies_ = std::exchange(other.copies_, kRecordCopies);
    }
    return *this;
}

DiskReserve::Claim::~Claim() {
    give_back();
}

void DiskReserve::Claim::give_back() {
    if (reserve_) reserve_->release(to_come_, on_database_disk());
    reserve_ = nullptr;
    to_come_ = size_ = record_ = 0;
}

// Written bytes already lower the free space the disk reports, so keeping them in the sum would
// count them twice. size_ stays: a claim of 10 with 4 written has 6 to come, and growing it to 12
// adds 2, not 6.
void DiskReserve::Claim::wrote(std::uint64_t bytes) {
    const std::uint64_t done = std::min(bytes, to_come_);
    if (!reserve_ || done == 0) return;
    reserve_->release(done, 0);
    to_come_ -= done;
}

std::optional<DiskReserve::Short> DiskReserve::Claim::grow_to(DiskReserve& reserve,
                                                              std::uint64_t size) {
    if (!reserve_) reserve_ = &reserve;
    assert(reserve_ == &reserve && copies_ == kRecordCopies);
    if (size <= size_) return std::nullopt;
    const std::uint64_t more = size - size_;
    // The record is worked out for the whole new size and the part held taken off, so growing in
    // steps ends at the same share as one claim of that size.
    const std::uint64_t record = record_bytes(size);
    const std::uint64_t records = kRecordCopies * (record - record_);
    std::lock_guard lock(reserve.mutex_);
    if (auto refused = reserve.short_of(more, records)) {
        // A claim that held nothing goes back to being empty, so it does not stay tied to the
        // reserve.
        if (size_ == 0) reserve_ = nullptr;
        return refused;
    }
    reserve.to_come_held_ += more;
    reserve.records_held_ += records;
    to_come_ += more;
    size_ = size;
    record_ = record;
    return std::nullopt;
}

void DiskReserve::Claim::record_in_log() {
    // Keeps one copy's space and returns the rest: with copies_ at 3 and a record_ of 100, 200
    // goes back. A second call finds copies_ at 1 and does nothing.
    if (!reserve_ || copies_ <= 1) return;
    reserve_->release(0, record_ * (copies_ - 1));
    copies_ = 1;
}

}  // namespace zorv::vadu
