// Loaded into a record store with LD_PRELOAD, fakes small disks and slow
// flushes for its tests:
// - ZORV_SMALL_DISKS="/folder=BYTES;/other=BYTES,fsid0": statvfs and
//   fstatvfs of a path at or under such a folder answer a file system of
//   BYTES, with an id of its own (f_fsid; 0 for a disk marked ",fsid0", as
//   some file systems answer), whose free space is BYTES less what the
//   folder holds (its files and this process's open files from it, see
//   small_disk_usage.hpp), never below 0; stat of such a path answers the
//   disk's own device (st_dev). A write that would grow a file of such a
//   folder past that free space fails with ENOSPC, as a full disk's does.
// - ZORV_SLOW_FLUSH_MS=N: fsync and fdatasync each sleep N ms first.
// - ZORV_SMALL_DISK_LEAST_FREE=/file: after each write that grew a file of
//   a small disk, the free space that disk then shows is recorded in /file
//   when it is the least since the store started: one unsigned 64-bit
//   number a disk, in their order, each starting at the disk's size.
// Everything else goes to the system's own calls. The environment is read
// once, at load; the interposed calls allocate nothing, and one lock keeps
// the count of a disk's files to one thread at a time.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/small_disk_usage.hpp"

namespace {

namespace small_disk = zorv::testing::small_disk;

constexpr std::uint64_t kBlock = 4096;
constexpr int kMostDisks = 8;

struct Disk {
    char folder[PATH_MAX];
    std::uint64_t bytes;
    bool fsid_zero;
};

Disk disks[kMostDisks];
int disk_count = 0;
long flush_delay_ms = 0;
// The least free space of each disk since the start, shared with the file
// named by ZORV_SMALL_DISK_LEAST_FREE; none when it names none.
std::uint64_t* least_free = nullptr;

pthread_mutex_t counting = PTHREAD_MUTEX_INITIALIZER;
small_disk::SeenFiles seen;  // under `counting`

using StatCall = int (*)(const char*, struct stat*);
using StatvfsCall = int (*)(const char*, struct statvfs*);
using FstatvfsCall = int (*)(int, struct statvfs*);
using FlushCall = int (*)(int);
using PwriteCall = ssize_t (*)(int, const void*, size_t, off_t);
using WriteCall = ssize_t (*)(int, const void*, size_t);
using WritevCall = ssize_t (*)(int, const struct iovec*, int);

template <typename Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

StatCall real_stat;
StatCall real_stat64;
StatvfsCall real_statvfs;
StatvfsCall real_statvfs64;
FstatvfsCall real_fstatvfs;
FstatvfsCall real_fstatvfs64;
FlushCall real_fsync;
FlushCall real_fdatasync;
PwriteCall real_pwrite;
PwriteCall real_pwrite64;
WriteCall real_write;
WritevCall real_writev;

void read_disks(const char* text) {
    while (text && *text && disk_count < kMostDisks) {
        const char* end = std::strchr(text, ';');
        const std::size_t length = end ? std::size_t(end - text) : std::strlen(text);
        const char* equals = static_cast<const char*>(::memrchr(text, '=', length));
        if (equals && equals > text && std::size_t(equals - text) < PATH_MAX) {
            char folder[PATH_MAX];
            std::memcpy(folder, text, std::size_t(equals - text));
            folder[equals - text] = '\0';
            Disk& disk = disks[disk_count];
            // Paths are compared as /proc names them: canonical.
            if (::realpath(folder, disk.folder) == nullptr) std::strcpy(disk.folder, folder);
            std::size_t size = std::strlen(disk.folder);
            while (size > 1 && disk.folder[size - 1] == '/') disk.folder[--size] = '\0';
            char* rest = nullptr;
            disk.bytes = std::strtoull(equals + 1, &rest, 10);
            disk.fsid_zero = rest != nullptr && std::strncmp(rest, ",fsid0", 6) == 0;
            ++disk_count;
        }
        text = end ? end + 1 : nullptr;
    }
}

void open_least_free(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::size_t bytes = sizeof(std::uint64_t) * kMostDisks;
    void* mapped = ::ftruncate(fd, off_t(bytes)) == 0
                       ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    ::close(fd);
    if (mapped == MAP_FAILED) return;
    least_free = static_cast<std::uint64_t*>(mapped);
    for (int i = 0; i < kMostDisks; ++i) least_free[i] = i < disk_count ? disks[i].bytes : 0;
}

void start() {
    real_stat = next<StatCall>("stat");
    real_stat64 = next<StatCall>("stat64");
    real_statvfs = next<StatvfsCall>("statvfs");
    real_statvfs64 = next<StatvfsCall>("statvfs64");
    real_fstatvfs = next<FstatvfsCall>("fstatvfs");
    real_fstatvfs64 = next<FstatvfsCall>("fstatvfs64");
    real_fsync = next<FlushCall>("fsync");
    real_fdatasync = next<FlushCall>("fdatasync");
    real_pwrite = next<PwriteCall>("pwrite");
    real_pwrite64 = next<PwriteCall>("pwrite64");
    real_write = next<WriteCall>("write");
    real_writev = next<WritevCall>("writev");
    read_disks(std::getenv("ZORV_SMALL_DISKS"));
    if (const char* delay = std::getenv("ZORV_SLOW_FLUSH_MS")) flush_delay_ms = std::atol(delay);
    if (const char* record = std::getenv("ZORV_SMALL_DISK_LEAST_FREE")) open_least_free(record);
}

// At load; and on the first call, should another library's start write
// before this one's.
pthread_once_t started = PTHREAD_ONCE_INIT;
void ensure_started() {
    pthread_once(&started, start);
}
__attribute__((constructor)) void load() {
    ensure_started();
}

// The small disk a path lies on, or -1.
int disk_of_path(const char* path) {
    if (disk_count == 0 || path == nullptr) return -1;
    char resolved[PATH_MAX];
    const char* name = ::realpath(path, resolved) ? resolved : path;
    for (int i = 0; i < disk_count; ++i)
        if (small_disk::is_under(name, disks[i].folder)) return i;
    return -1;
}

// The small disk an open file lies on (its path as /proc names it), or -1.
int disk_of_fd(int fd) {
    if (disk_count == 0 || fd < 0) return -1;
    char link[32];
    char target[PATH_MAX + 32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) return -1;
    target[length] = '\0';
    for (int i = 0; i < disk_count; ++i)
        if (small_disk::is_under(target, disks[i].folder)) return i;
    return -1;
}

std::uint64_t free_bytes(int disk) {
    pthread_mutex_lock(&counting);
    const std::uint64_t used = small_disk::used_bytes(disks[disk].folder, "/proc/self/fd", seen);
    pthread_mutex_unlock(&counting);
    return used < disks[disk].bytes ? disks[disk].bytes - used : 0;
}

// The answer of a small disk, over the real one's for what it does not fake.
void fake(int disk, struct statvfs* answer) {
    const std::uint64_t free = free_bytes(disk) / kBlock;
    const auto real_id = answer->f_fsid;
    answer->f_bsize = kBlock;
    answer->f_frsize = kBlock;
    answer->f_blocks = disks[disk].bytes / kBlock;
    answer->f_bfree = free;
    answer->f_bavail = free;
    answer->f_fsid = 0x5a6d616c00000000ull + std::uint64_t(disk) + 1;
    if (answer->f_fsid == real_id) answer->f_fsid ^= 0x8000;
    if (disks[disk].fsid_zero) answer->f_fsid = 0;
}

// A path's stat, its device a small disk's own when it lies on one.
int stat_device(StatCall real, const char* path, struct stat* answer) {
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(path, answer);
    if (result == 0) {
        const int disk = disk_of_path(path);
        if (disk >= 0) {
            const dev_t real_device = answer->st_dev;
            answer->st_dev = dev_t(0x5a6d616c00000000ull + std::uint64_t(disk) + 1);
            if (answer->st_dev == real_device) answer->st_dev ^= 0x8000;
        }
    }
    return result;
}

// Calls `real` on `what` (a path or a descriptor), then fakes the answer
// when `disk_of` places `what` on a small disk.
template <class Real, class What, class DiskOf>
int stat_faked(Real real, What what, struct statvfs* answer, DiskOf disk_of) {
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(what, answer);
    if (result == 0) {
        const int disk = disk_of(what);
        if (disk >= 0) fake(disk, answer);
    }
    return result;
}

int stat_path(StatvfsCall real, const char* path, struct statvfs* answer) {
    return stat_faked(real, path, answer, disk_of_path);
}

int stat_fd(FstatvfsCall real, int fd, struct statvfs* answer) {
    return stat_faked(real, fd, answer, disk_of_fd);
}

void sleep_ms(long ms) {
    timespec left{ms / 1000, (ms % 1000) * 1'000'000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int flush(FlushCall real, int fd) {
    if (flush_delay_ms > 0) {
        const int saved = errno;
        sleep_ms(flush_delay_ms);
        errno = saved;
    }
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd);
}

// What a write does to a small disk: the disk whose file it grows (-1:
// none), and whether it would take that disk past its size.
struct Growth {
    int disk = -1;
    bool fills = false;
};

// What writing `bytes` at `offset` (-1: where the file's offset is, or its
// end when it appends) does: only the bytes past the file's end take new
// room.
Growth growth_of(int fd, std::size_t bytes, off_t offset) {
    if (bytes == 0) return {};
    const int disk = disk_of_fd(fd);
    if (disk < 0) return {};
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return {};
    if (offset < 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        offset = (flags >= 0 && (flags & O_APPEND)) ? file.st_size : ::lseek(fd, 0, SEEK_CUR);
        if (offset < 0) return {};
    }
    const off_t end = offset + off_t(bytes);
    if (end <= file.st_size) return {};
    const std::uint64_t growth = std::uint64_t(end - std::max(offset, file.st_size));
    return {disk, growth > free_bytes(disk)};
}

// Keeps the free space `disk` shows now, in whole blocks as statvfs
// answers it, when it is the least yet.
void record_free(int disk) {
    if (least_free == nullptr) return;
    const std::uint64_t free = free_bytes(disk) / kBlock * kBlock;
    std::uint64_t least = __atomic_load_n(&least_free[disk], __ATOMIC_RELAXED);
    while (free < least && !__atomic_compare_exchange_n(&least_free[disk], &least, free, true,
                                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

// Runs `write` unless it would fill its disk (ENOSPC, as a full disk
// answers), then records what it left free.
template <class Write>
ssize_t write_within(Growth growth, Write write) {
    if (growth.fills) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t written = write();
    if (written > 0 && growth.disk >= 0) {
        const int saved = errno;
        record_free(growth.disk);
        errno = saved;
    }
    return written;
}

}  // namespace

// The only names the library shows: the calls it stands in for.
#pragma GCC visibility push(default)
extern "C" {

int stat(const char* path, struct stat* answer) {
    ensure_started();
    return stat_device(real_stat, path, answer);
}

// The 64-bit names share their struct's layout with the plain ones on
// 64-bit Linux.
int stat64(const char* path, struct stat64* answer) {
    ensure_started();
    return stat_device(real_stat64, path, reinterpret_cast<struct stat*>(answer));
}

int statvfs(const char* path, struct statvfs* answer) {
    ensure_started();
    return stat_path(real_statvfs, path, answer);
}

// The 64-bit names share their struct's layout with the plain ones on
// 64-bit Linux.
int statvfs64(const char* path, struct statvfs64* answer) {
    ensure_started();
    return stat_path(real_statvfs64, path, reinterpret_cast<struct statvfs*>(answer));
}

int fstatvfs(int fd, struct statvfs* answer) {
    ensure_started();
    return stat_fd(real_fstatvfs, fd, answer);
}

int fstatvfs64(int fd, struct statvfs64* answer) {
    ensure_started();
    return stat_fd(real_fstatvfs64, fd, reinterpret_cast<struct statvfs*>(answer));
}

int fsync(int fd) {
    ensure_started();
    return flush(real_fsync, fd);
}

int fdatasync(int fd) {
    ensure_started();
    return flush(real_fdatasync, fd);
}

ssize_t pwrite(int fd, const void* data, size_t bytes, off_t offset) {
    ensure_started();
    return write_within(growth_of(fd, bytes, offset),
                        [&] { return real_pwrite(fd, data, bytes, offset); });
}

ssize_t pwrite64(int fd, const void* data, size_t bytes, off_t offset) {
    ensure_started();
    return write_within(growth_of(fd, bytes, offset),
                        [&] { return real_pwrite64(fd, data, bytes, offset); });
}

ssize_t write(int fd, const void* data, size_t bytes) {
    ensure_started();
    return write_within(growth_of(fd, bytes, -1), [&] { return real_write(fd, data, bytes); });
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    ensure_started();
    std::size_t bytes = 0;
    for (int i = 0; i < count; ++i) bytes += parts[i].iov_len;
    return write_within(growth_of(fd, bytes, -1), [&] { return real_writev(fd, parts, count); });
}

}  // extern "C"
#pragma GCC visibility pop
