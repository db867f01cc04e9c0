/*
 * Keeps writes from taking the data disk below a set amount of free space. A writer reserves its
 * bytes first: `admit` weighs the free space against the floor and the bytes already reserved, and
 * returns either a Reservation or a refusal text. Ending the Reservation moves its bytes from
 * `held_` to `landed_`, so it has to live until the write is done. Decision and booking happen
 * under one lock, so two writers cannot both claim the same space.
 */
#include "server/data_disk_floor.hpp"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <utility>

#include "server/stdout_log.hpp"

namespace zorv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFloorLogTarget = "zorv_biz_ui::web::server";

// Stops at the maximum instead of wrapping: a huge floor plus a few bytes would otherwise become a
// small sum that lets everything through.
std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The operator hears of refusals, at most once a minute whatever is sent.
void log_refusal(const std::string& refusal) {
    // The minimum stands for "nothing said yet" and is tested before the subtraction, which would
    // overflow with it.
    static std::atomic<std::int64_t> last_said{std::numeric_limits<std::int64_t>::min()};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t said = last_said.load();
    if (said != std::numeric_limits<std::int64_t>::min() && now - said < 60) return;
    // When several threads get here together, only the one whose exchange succeeds writes the
    // line.
    if (!last_said.compare_exchange_strong(said, now)) return;
    log_warn(kFloorLogTarget, "A write was refused at the data disk's floor: {}", refusal);
}

}  // namespace

std::uint64_t data_disk_floor_setting(const EnvLookup& env) {
    auto text = env(kEnvDataDiskFloor);
    if (!text) return kDefaultDataDiskFloor;
    std::string_view digits(*text);
    std::uint64_t unit = 1;
    for (auto [suffix, size] : {std::pair{"KiB", 1ULL << 10}, std::pair{"MiB", 1ULL << 20},
                                std::pair{"GiB", 1ULL << 30}}) {
        if (digits.ends_with(suffix)) {
            digits.remove_suffix(3);
            unit = size;
            break;
        }
    }
    // "2GiB" leaves "2" with a unit of 1073741824 and gives 2147483648. "GiB" alone, "1.5GiB",
    // "-1" and a product beyond 64 bits all keep the default.
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() ||
        n > std::numeric_limits<std::uint64_t>::max() / unit) {
        log_warn(kFloorLogTarget,
                 "{} is neither a number of bytes nor one followed by KiB, MiB or GiB: the "
                 "floor stays at {} bytes",
                 kEnvDataDiskFloor, kDefaultDataDiskFloor);
        return kDefaultDataDiskFloor;
    }
    return n * unit;
}

// For "/data/new/file" with only "/data" present, it asks about the file, then "/data/new", then
// "/data". A relative path ends at ".", whose parent is "." again, which stops the loop.
std::optional<std::uint64_t> disk_free_space(const fs::path& path) {
    fs::path at = path.empty() ? fs::path(".") : path;
    for (;;) {
        struct statvfs disk {};
        if (::statvfs(at.c_str(), &disk) == 0)
            return std::uint64_t{disk.f_bavail} * std::uint64_t{disk.f_frsize};
        // A file or folder still to be made is on its parent's disk.
        if ((errno != ENOENT && errno != ENOTDIR) || !at.has_relative_path()) return std::nullopt;
        fs::path parent = at.parent_path();
        if (parent.empty()) parent = ".";
        if (parent == at) return std::nullopt;
        at = std::move(parent);
    }
}

DataDiskFloor& DataDiskFloor::process() {
    static DataDiskFloor floor;
    return floor;
}

Expected<DataDiskFloor::Reservation, std::string> DataDiskFloor::reserve(const fs::path& path,
                                                                         std::uint64_t bytes) {
    return admit([&] { return disk_free_space(path); }, bytes);
}

// Asks through the open folder, so there is no path to walk up.
Expected<DataDiskFloor::Reservation, std::string> DataDiskFloor::reserve_in(int folder_fd,
                                                                            std::uint64_t bytes) {
    return admit(
        [&]() -> std::optional<std::uint64_t> {
            struct statvfs disk {};
            if (::fstatvfs(folder_fd, &disk) != 0) return std::nullopt;
            return std::uint64_t{disk.f_bavail} * std::uint64_t{disk.f_frsize};
        },
        bytes);
}

template <typename ReadFree>
Expected<DataDiskFloor::Reservation, std::string> DataDiskFloor::admit(ReadFree read_free,
                                                                       std::uint64_t bytes) {
    // Before the disk: what lands later is not in the space read.
    const std::uint64_t landed_before = landed_.load();
    const std::optional<std::uint64_t> free = read_free();
    std::uint64_t floor = 0, held = 0;
    {
        std::lock_guard lock(mutex_);
        floor = floor_.load();
        // A write that ended after the disk was read has left `held_` but may not show in `free`,
        // so what landed since is added back. If `held_` fell from 500 to 200 in between, `held`
        // is still 500. Counting such bytes twice can only refuse too early.
        held = held_ + (landed_.load() - landed_before);
        // With a floor of 100, 300 held and 600 asked for, 1000 bytes free are enough and 999 are
        // not. When the free space cannot be read the write is admitted, and its bytes are still
        // booked for later callers.
        if (!free || *free >= add_capped(add_capped(floor, held), bytes)) {
            held_ += bytes;
            return Reservation(this, bytes);
        }
    }
    std::string refusal = fmt::format(
        "Not saved: the data folder's disk keeps {} bytes free ({}); it has {} bytes free, {} of "
        "them being written, and these {} bytes would take it below that",
        floor, kEnvDataDiskFloor, *free, held, bytes);
    log_refusal(refusal);
    return unexpected(std::move(refusal));
}

std::uint64_t DataDiskFloor::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

// Both counters change under the lock, so `admit` finds the bytes in one or the other, never in
// neither.
void DataDiskFloor::give_back(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    landed_ += bytes;
}

// Emptying the source leaves one owner, so the bytes are given back once.
DataDiskFloor::Reservation::Reservation(Reservation&& other) noexcept
    : floor_(std::exchange(other.floor_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

DataDiskFloor::Reservation& DataDiskFloor::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The bytes held so far go back before the new ones are taken over; without the self
        // check, a self-assignment would drop its own reservation.
        give_back();
        floor_ = std::exchange(other.floor_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

DataDiskFloor::Reservation::~Reservation() {
    give_back();
}

// Clearing `floor_` makes a second call do nothing. The pointer is not owning, so the
// DataDiskFloor has to outlive its reservations.
void DataDiskFloor::Reservation::give_back() {
    if (floor_ != nullptr) floor_->give_back(bytes_);
    floor_ = nullptr;
    bytes_ = 0;
}

}  // namespace zorv
