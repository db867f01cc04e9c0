#pragma once
// Small disks and slow flushes for a record store a test starts: the
// environment that loads the preload faking them into the store
// (small_disk_preload.cpp), the free space it shows the store, read from
// outside while the store runs, and the least it showed after the store's
// own writes, as the preload kept it. A small disk is a folder: what lies at
// or under it is on a file system of the size given, a device of its own
// (statvfs, stat), whatever disk really holds it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorv::testing {

struct SmallDisk {
    std::filesystem::path folder;  // made absolute and canonical when used
    std::uint64_t bytes;
    // Its statvfs answers f_fsid 0, as some file systems do.
    bool fsid_zero = false;
};

// The shared library a store loads to fake them.
std::string small_disk_preload_path();

// "NAME=value" entries for the store's environment (VaduLocalProcess's
// `environment`): the preload, the disks, and, when given, a delay before
// each of its flushes (fsync, fdatasync) and the file where the preload
// keeps each disk's least free space (small_disk_least_free).
std::vector<std::string> small_disk_environment(
    const std::vector<SmallDisk>& disks,
    std::optional<std::chrono::milliseconds> flush_delay = std::nullopt,
    const std::filesystem::path& least_free = {});

// The free space the store with process id `pid` is shown for `disk` now:
// its size less the files under its folder and the files the process has
// open from it (unlinked ones too), never below 0, in whole blocks of
// 4 KiB as the store reads it.
std::uint64_t small_disk_free(const SmallDisk& disk, pid_t pid);

// The least free space the store showed disk number `index` (in the order
// small_disk_environment was given them) after any write of its own that
// grew a file there, since it started, as the preload kept it in
// `least_free`: every dip, however short, where a test reading
// small_disk_free from outside could miss one. None when the file is not
// there.
std::optional<std::uint64_t> small_disk_least_free(const std::filesystem::path& least_free,
                                                   std::size_t index);

}  // namespace zorv::testing
