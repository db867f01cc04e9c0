/*
 * Adds up the disk space of a folder in two passes that share one SeenFiles table: a walk down the
 * folder's tree, then a look through a process's descriptor links for open files whose path lies
 * under the folder. A file met by the walk is already in the table when the second pass finds it
 * open, so that pass adds only what the walk did not count, such as unlinked files. Both passes
 * list directories through the same reader, which works from a buffer on the stack.
 */
#include "support/small_disk_usage.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace zorv::testing::small_disk {

namespace {

// The kernel's directory entry, read with getdents64 rather than readdir,
// which allocates.
struct DirectoryEntry {
    ino64_t inode;
    off64_t next;
    unsigned short length;
    unsigned char type;
    char name[];
};

// Calls `each(directory_fd, name, type)` for every entry but "." and "..".
template <typename Each>
void for_each_entry(int directory, Each&& each) {
    // Aligned so the 64-bit fields can be read in place. Each level of recursion holds its own
    // buffer, so 17 levels (depth 0 to 16) take about 68 KiB of stack.
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, directory, buffer, sizeof buffer);
        // Zero is the end of the directory and a negative value an error; both end the listing
        // with what was read so far.
        if (got <= 0) return;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
            // Moves on before the skip below, or `continue` would meet the same entry for ever.
            at += entry->length;
            if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
            each(directory, entry->name, entry->type);
        }
    }
}

std::uint64_t allocated(const struct stat& file) {
    // st_blocks counts units of 512 bytes, so a sparse file counts by what it occupies: 8 blocks
    // are 4096 bytes, whatever its length.
    return std::uint64_t(file.st_blocks) * 512;
}

// Deep enough for any folder a test makes; deeper ones are left uncounted.
constexpr int kMostDepth = 16;

std::uint64_t files_under(int directory, int depth, SeenFiles& seen) {
    std::uint64_t bytes = 0;
    for_each_entry(directory, [&](int at, const char* name, unsigned char) {
        struct stat file {};
        // Links are not followed, so they count nothing and cannot lead the walk out of the
        // folder. An entry removed since it was listed is passed over.
        if (::fstatat(at, name, &file, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISREG(file.st_mode)) {
            if (seen.insert(file.st_dev, file.st_ino)) bytes += allocated(file);
        } else if (S_ISDIR(file.st_mode) && depth < kMostDepth) {
            const int inner = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (inner < 0) return;
            bytes += files_under(inner, depth + 1, seen);
            ::close(inner);
        }
    });
    return bytes;
}

std::uint64_t open_files_under(const char* folder, const char* fd_folder, SeenFiles& seen) {
    const int descriptors = ::open(fd_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptors < 0) return 0;
    std::uint64_t bytes = 0;
    for_each_entry(descriptors, [&](int at, const char* name, unsigned char) {
        char target[PATH_MAX + 32];
        // readlinkat writes no terminator, so one byte is held back for it.
        const ssize_t length = ::readlinkat(at, name, target, sizeof target - 1);
        if (length <= 0) return;
        target[length] = '\0';
        // Pipes and sockets drop out here: their link text ("pipe:[...]") is no absolute path.
        if (!is_under(target, folder)) return;
        struct stat file {};  // the open file itself, through its link
        if (::fstatat(at, name, &file, 0) != 0 || !S_ISREG(file.st_mode)) return;
        if (seen.insert(file.st_dev, file.st_ino)) bytes += allocated(file);
    });
    ::close(descriptors);
    return bytes;
}

}  // namespace

bool SeenFiles::insert(dev_t device, ino_t inode) {
    // From 2048 entries on nothing more is recorded, so half the slots stay free and the probe
    // below has one to stop at.
    if (count_ >= kSlots / 2) return true;
    std::size_t at = (std::size_t(inode) * 0x9E3779B97F4A7C15ull ^ std::size_t(device)) % kSlots;
    for (; slots_[at].used; at = (at + 1) % kSlots)
        if (slots_[at].device == device && slots_[at].inode == inode) return false;
    slots_[at] = {device, inode, true};
    ++count_;
    return true;
}

void SeenFiles::clear() {
    for (Slot& slot : slots_) slot.used = false;
    count_ = 0;
}

bool is_under(const char* path, const char* folder) {
    const std::size_t length = std::strlen(folder);
    // The character after the prefix decides: for "/a/b", "/a/b/c" is under it and "/a/bc" is not.
    return std::strncmp(path, folder, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

std::uint64_t used_bytes(const char* folder, const char* fd_folder, SeenFiles& seen) {
    // The caller's table may hold an earlier count, whose files would otherwise be left out of
    // this one.
    seen.clear();
    std::uint64_t bytes = 0;
    const int top = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top >= 0) {
        bytes += files_under(top, 0, seen);
        ::close(top);
    }
    return bytes + open_files_under(folder, fd_folder, seen);
}

}  // namespace zorv::testing::small_disk
