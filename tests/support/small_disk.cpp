/*
 * Prepares the environment that puts small disks into a store process, and reads the resulting
 * free space from outside. The folder names written there and the one measured later go through
 * the same canonical form, so both sides count the same files. The least free space comes from a
 * file of 64-bit numbers instead, one for each disk.
 */
#include "support/small_disk.hpp"

#include <fmt/format.h>

#include <fstream>
#include <memory>

#include "support/small_disk_usage.hpp"

namespace zorv::testing {

namespace {

// As the preload compares paths: canonical, as /proc names them.
std::string canonical_folder(const std::filesystem::path& folder) {
    // A folder that cannot be resolved, for instance one not yet created, falls back to its
    // absolute path instead of throwing.
    std::error_code error;
    auto canonical = std::filesystem::canonical(folder, error);
    return (error ? std::filesystem::absolute(folder) : canonical).lexically_normal().string();
}

}  // namespace

std::string small_disk_preload_path() {
    return ZORV_SMALL_DISK_PRELOAD;
}

std::vector<std::string> small_disk_environment(
    const std::vector<SmallDisk>& disks, std::optional<std::chrono::milliseconds> flush_delay,
    const std::filesystem::path& least_free) {
    std::vector<std::string> environment{"LD_PRELOAD=" + small_disk_preload_path()};
    std::string listed;
    // Two disks give a list such as "/a=4096;/b=8192,fsid0"; the separator is left out while the
    // list is still empty.
    for (const SmallDisk& disk : disks)
        listed += fmt::format("{}{}={}{}", listed.empty() ? "" : ";", canonical_folder(disk.folder),
                              disk.bytes, disk.fsid_zero ? ",fsid0" : "");
    environment.push_back("ZORV_SMALL_DISKS=" + listed);
    if (flush_delay)
        environment.push_back(fmt::format("ZORV_SLOW_FLUSH_MS={}", flush_delay->count()));
    if (!least_free.empty())
        environment.push_back("ZORV_SMALL_DISK_LEAST_FREE=" +
                              std::filesystem::absolute(least_free).string());
    return environment;
}

std::uint64_t small_disk_free(const SmallDisk& disk, pid_t pid) {
    auto seen = std::make_unique<small_disk::SeenFiles>();
    std::string folder = canonical_folder(disk.folder);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // A disk of 10000 bytes with 1000 used has 9000 left, which is shown as 8192, two whole
    // blocks.
    const std::uint64_t used =
        small_disk::used_bytes(folder.c_str(), fmt::format("/proc/{}/fd", pid).c_str(), *seen);
    // In whole blocks of 4 KiB, as the store is shown it.
    return (used < disk.bytes ? disk.bytes - used : 0) / 4096 * 4096;
}

std::optional<std::uint64_t> small_disk_least_free(const std::filesystem::path& least_free,
                                                   std::size_t index) {
    std::ifstream file(least_free, std::ios::binary);
    // Index 2 starts at byte 16. A file that is absent or ends too early makes the read below
    // fail, which gives nullopt.
    file.seekg(std::streamoff(index * sizeof(std::uint64_t)));
    std::uint64_t least = 0;
    if (!file.read(reinterpret_cast<char*>(&least), sizeof least)) return std::nullopt;
    return least;
}

}  // namespace zorv::testing
