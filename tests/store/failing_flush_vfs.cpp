/*
 * Registers an SQLite VFS that sits on top of the default one and can make flushes fail or block
 * on demand. SQLite opens files through open, which places a small layer in front of each base
 * file; calls then pass to the base file, except that sync first consults the switches and memory
 * mapping is refused. A test thread sets the switches through the FailingFlushVfs functions while
 * SQLite's threads read them. The switches are global, so they affect every connection using this
 * VFS, and vfs_name must be called before the first one is opened, as it does the registering.
 */
#include "failing_flush_vfs.hpp"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace zorv::testing {

namespace {

// Covers the log's flushes as well as the database's, and is read without the mutex.
std::atomic<bool> g_fail_flushes{false};
// The flushes of database files: failed, or held, while told to.
std::mutex g_mutex;
// Signals both ways, that a flush is now held and that held ones may go on, hence notify_all
// throughout.
std::condition_variable g_changed;
bool g_fail_database_flushes = false;
std::vector<std::chrono::steady_clock::time_point> g_database_flushes_failed;
bool g_hold_next = false, g_holding = false;
// Flushes held, ever, and those of them released: each waits for its own.
std::uint64_t g_held = 0, g_released = 0;
sqlite3_vfs* g_base = nullptr;
// Static, because SQLite keeps pointers to the VFS and its method table after registration.
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// A file of the layer: its own methods first, then the base file, which
// SQLite sizes for us through szOsFile.
struct File {
    // Must stay the first member: SQLite sees only this part, and of() casts its pointer back to
    // the whole File.
    sqlite3_file head;
    bool database;  // the database file itself, not its log
    sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* of(sqlite3_file* file) {
    return reinterpret_cast<File*>(file);
}

int sync(sqlite3_file* file, int flags) {
    if (g_fail_flushes.load()) return SQLITE_IOERR_FSYNC;
    if (of(file)->database) {
        std::unique_lock lock(g_mutex);
        if (g_fail_database_flushes) {
            g_database_flushes_failed.push_back(std::chrono::steady_clock::now());
            return SQLITE_IOERR_FSYNC;
        }
        // Holds one flush only, as the switch is cleared on entry.
        if (g_hold_next) {
            g_hold_next = false;
            g_holding = true;
            // The flush takes a number and waits until g_released reaches it. If flush 1 is
            // released while the next is to be held, g_released becomes 1; flush 2 then waits for
            // 2, and flush 1 still gets through even if it wakes after flush 2 has set g_holding
            // again.
            const std::uint64_t held = ++g_held;
            g_changed.notify_all();
            g_changed.wait(lock, [held] { return g_released >= held; });
        }
    }
    // The mutex is already released here, so a slow real flush does not block the test's calls.
    return of(file)->base()->pMethods->xSync(of(file)->base(), flags);
}

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    File* layer = of(file);
    // SQLite goes by pMethods to tell whether a file needs closing, so it stays null until the
    // base file is open.
    layer->head.pMethods = nullptr;
    layer->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    int rc = g_base->xOpen(g_base, name, layer->base(), flags, out_flags);
    if (rc != SQLITE_OK || layer->base()->pMethods == nullptr) return rc;
    layer->head.pMethods = &g_methods;
    return SQLITE_OK;
}

void install() {
    g_base = sqlite3_vfs_find(nullptr);
    // The copy keeps the base's other functions and its pAppData, so deleting or checking files
    // works as before.
    std::memcpy(&g_vfs, g_base, sizeof g_vfs);
    // SQLite allocates this many bytes per file: the layer, then the base file right behind it,
    // where base() looks.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile;
    g_vfs.zName = "zorv_failing_flush";
    g_vfs.pNext = nullptr;
    g_vfs.xOpen = open;

    // Every method but the flush passes the base file through.
    g_methods = sqlite3_io_methods{};
    // Version 2 brings the shared-memory methods that WAL needs, version 3 xFetch and xUnfetch.
    g_methods.iVersion = 3;
    g_methods.xClose = [](sqlite3_file* file) {
        return of(file)->base()->pMethods->xClose(of(file)->base());
    };
    g_methods.xRead = [](sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
        return of(file)->base()->pMethods->xRead(of(file)->base(), data, amount, offset);
    };
    g_methods.xWrite = [](sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
        return of(file)->base()->pMethods->xWrite(of(file)->base(), data, amount, offset);
    };
    g_methods.xTruncate = [](sqlite3_file* file, sqlite3_int64 size) {
        return of(file)->base()->pMethods->xTruncate(of(file)->base(), size);
    };
    g_methods.xSync = sync;
    g_methods.xFileSize = [](sqlite3_file* file, sqlite3_int64* size) {
        return of(file)->base()->pMethods->xFileSize(of(file)->base(), size);
    };
    g_methods.xLock = [](sqlite3_file* file, int lock) {
        return of(file)->base()->pMethods->xLock(of(file)->base(), lock);
    };
    g_methods.xUnlock = [](sqlite3_file* file, int lock) {
        return of(file)->base()->pMethods->xUnlock(of(file)->base(), lock);
    };
    g_methods.xCheckReservedLock = [](sqlite3_file* file, int* out) {
        return of(file)->base()->pMethods->xCheckReservedLock(of(file)->base(), out);
    };
    g_methods.xFileControl = [](sqlite3_file* file, int op, void* arg) {
        return of(file)->base()->pMethods->xFileControl(of(file)->base(), op, arg);
    };
    g_methods.xSectorSize = [](sqlite3_file* file) {
        return of(file)->base()->pMethods->xSectorSize(of(file)->base());
    };
    g_methods.xDeviceCharacteristics = [](sqlite3_file* file) {
        return of(file)->base()->pMethods->xDeviceCharacteristics(of(file)->base());
    };
    g_methods.xShmMap = [](sqlite3_file* file, int page, int size, int extend,
                           void volatile** out) {
        return of(file)->base()->pMethods->xShmMap(of(file)->base(), page, size, extend, out);
    };
    g_methods.xShmLock = [](sqlite3_file* file, int offset, int n, int flags) {
        return of(file)->base()->pMethods->xShmLock(of(file)->base(), offset, n, flags);
    };
    g_methods.xShmBarrier = [](sqlite3_file* file) {
        of(file)->base()->pMethods->xShmBarrier(of(file)->base());
    };
    g_methods.xShmUnmap = [](sqlite3_file* file, int remove) {
        return of(file)->base()->pMethods->xShmUnmap(of(file)->base(), remove);
    };
    // No memory-mapped reads: they would go past the layer.
    g_methods.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** out) {
        *out = nullptr;
        // Success with a null pointer makes SQLite fall back to xRead.
        return SQLITE_OK;
    };
    g_methods.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
    // Zero keeps the default VFS as it is; only connections that name this one use it.
    sqlite3_vfs_register(&g_vfs, 0);
}

}  // namespace

const std::string& FailingFlushVfs::vfs_name() {
    static std::once_flag once;
    std::call_once(once, install);
    static const std::string name = "zorv_failing_flush";
    return name;
}

void FailingFlushVfs::fail_flushes(bool on) {
    g_fail_flushes.store(on);
}

// A flush already held has passed this check, so it still reaches the base file once released.
void FailingFlushVfs::fail_database_flushes(bool on) {
    std::lock_guard lock(g_mutex);
    g_fail_database_flushes = on;
}

// Returns a copy taken under the lock. The list only grows, so earlier failures stay in it.
std::vector<std::chrono::steady_clock::time_point> FailingFlushVfs::database_flushes_failed() {
    std::lock_guard lock(g_mutex);
    return g_database_flushes_failed;
}

void FailingFlushVfs::hold_next_database_flush() {
    std::lock_guard lock(g_mutex);
    g_hold_next = true;
}

// Returns true at once if a flush is already held, and false when the time runs out.
bool FailingFlushVfs::wait_until_database_flush_held(std::chrono::seconds wait) {
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, wait, [] { return g_holding; });
}

// Also cancels a hold that no flush has met yet.
void FailingFlushVfs::release_database_flush() {
    std::lock_guard lock(g_mutex);
    g_hold_next = g_holding = false;
    g_released = g_held;
    g_changed.notify_all();
}

void FailingFlushVfs::release_database_flush_holding_the_next() {
    // Releasing and arming under one lock leaves no gap for a flush to slip through. Clearing
    // g_holding makes the next wait see the following flush, not this one.
    std::lock_guard lock(g_mutex);
    g_holding = false;
    g_hold_next = true;
    g_released = g_held;
    g_changed.notify_all();
}

}  // namespace zorv::testing
