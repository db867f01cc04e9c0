#pragma once
// The free space kept on the data folder's disk. Every write of the
// application's own files there (chat flows, files saved from the editor)
// first reserves the bytes it may add; a reservation is admitted only when
// the disk's free space, read just before (statvfs of the file's nearest
// existing folder), covers every reservation this process holds, the new
// one included, plus the floor. So two writers that pass the check at once
// cannot both take the last room above the floor. Bytes that left a
// reservation for the disk while the free space was being read count as
// still held, so a reading taken before they landed never admits too much.
// The lock guards only the sums: it is never held while a disk is read or
// written. A disk whose free space cannot be read refuses nothing (the disk
// then refuses the bytes itself). A refused write writes nothing; a
// reservation goes when its handle does, once the write is done or failed.
// One process-wide instance, its floor set at start-up; thread-safe.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "server/settings.hpp"

namespace zorv {

inline constexpr std::string_view kEnvDataDiskFloor = "ZORV_DATA_DISK_FLOOR";
// Room for the record store and the system beside the application's files.
inline constexpr std::uint64_t kDefaultDataDiskFloor = 64ULL * 1024 * 1024;

// What a file write of `bytes` may take on disk: its bytes in whole blocks
// of 4 KiB, and a block for each of the up to four folders it may create.
constexpr std::uint64_t disk_cost_of_write(std::uint64_t bytes) {
    constexpr std::uint64_t kBlock = 4096;
    constexpr std::uint64_t kFolders = 4;
    return (bytes / kBlock + (bytes % kBlock != 0)) * kBlock + kFolders * kBlock;
}

// ZORV_DATA_DISK_FLOOR: a whole number of bytes, or one followed by `KiB`,
// `MiB` or `GiB` ("64MiB"); 0 keeps no floor. Unset, or unusable (with a
// warning), the default.
std::uint64_t data_disk_floor_setting(const EnvLookup& env);

class DataDiskFloor {
  public:
    class Reservation {
      public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();

      private:
        friend class DataDiskFloor;
        Reservation(DataDiskFloor* floor, std::uint64_t bytes) : floor_(floor), bytes_(bytes) {}
        void give_back();

        DataDiskFloor* floor_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // The one every writer of the data folder reserves from.
    static DataDiskFloor& process();

    void set_floor(std::uint64_t bytes) { floor_.store(bytes); }
    std::uint64_t floor() const { return floor_.load(); }

    // Reserves `bytes` for a write at `path` (a file or a folder, which need
    // not exist yet), or answers why not: the refusal's text names the
    // floor, the setting and the numbers.
    Expected<Reservation, std::string> reserve(const std::filesystem::path& path,
                                               std::uint64_t bytes);
    // The same for a write into the open folder `folder_fd`.
    Expected<Reservation, std::string> reserve_in(int folder_fd, std::uint64_t bytes);

    // The bytes reserved now.
    std::uint64_t held() const;

  private:
    DataDiskFloor() = default;
    template <typename ReadFree>
    Expected<Reservation, std::string> admit(ReadFree read_free, std::uint64_t bytes);
    void give_back(std::uint64_t bytes);

    std::atomic<std::uint64_t> floor_{kDefaultDataDiskFloor};
    mutable std::mutex mutex_;
    std::uint64_t held_ = 0;  // under mutex_
    // Bytes that left reservations, ever; changed under the lock, read
    // without it before a disk is read.
    std::atomic<std::uint64_t> landed_{0};
};

// The free space an unprivileged writer may take on the disk of `path`'s
// nearest existing folder; none when it cannot be read.
std::optional<std::uint64_t> disk_free_space(const std::filesystem::path& path);

}  // namespace zorv
