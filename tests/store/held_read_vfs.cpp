/*
 * Wraps SQLite's default file layer so that one chosen read can be stopped in its tracks and let
 * go later from another thread. Each open stamps the new file with the current watch setting, and
 * a read of a stamped file checks whether a hold is armed before it goes to the base file. The
 * hold moves from armed (g_hold_next) to in progress (g_holding) to released, all under g_mutex,
 * with g_changed waking both the held reader and the thread waiting to see it held. A caller
 * registers the layer first, turns watching on before the files are opened, then arms, waits and
 * releases.
 */
#include "held_read_vfs.hpp"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace zorv::testing {

namespace {

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

std::mutex g_mutex;  // the four below
std::condition_variable g_changed;
bool g_watching = false;
bool g_hold_next = false;
bool g_holding = false;

// A file of the layer: its own methods and whether it is watched, then the
// base file, which SQLite sizes for us through szOsFile.
struct File {
    // Must stay the first member: SQLite hands back a sqlite3_file pointer, which of() casts to
    // the whole File.
    sqlite3_file head;
    bool watched;
    // The base file's bytes begin right after this struct, in the extra room install() asks for.
    sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* of(sqlite3_file* file) {
    return reinterpret_cast<File*>(file);
}

int read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    if (of(file)->watched) {
        std::unique_lock lock(g_mutex);
        if (g_hold_next) {
            // Disarmed before waiting, so one call of hold_next_read() stops one read and later
            // reads pass.
            g_hold_next = false;
            g_holding = true;
            g_changed.notify_all();
            // The wait gives up g_mutex while it sleeps; otherwise release() could not get in to
            // clear g_holding.
            g_changed.wait(lock, [] { return !g_holding; });
        }
    }
    return of(file)->base()->pMethods->xRead(of(file)->base(), data, amount, offset);
}

int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    File* layer = of(file);
    // SQLite calls xClose after a failed open only if the methods are set, so they stay null until
    // the base file is open.
    layer->head.pMethods = nullptr;
    {
        std::lock_guard lock(g_mutex);
        layer->watched = g_watching;
    }
    int rc = g_base->xOpen(g_base, name, layer->base(), flags, out_flags);
    if (rc != SQLITE_OK || layer->base()->pMethods == nullptr) return rc;
    layer->head.pMethods = &g_methods;
    return SQLITE_OK;
}

sqlite3_file* base(sqlite3_file* file) {
    return of(file)->base();
}

void install() {
    g_base = sqlite3_vfs_find(nullptr);
    std::memcpy(&g_vfs, g_base, sizeof g_vfs);
    // SQLite allocates this many bytes per file: with a 24-byte File and a 120-byte base file,
    // 144.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_base->szOsFile;
    g_vfs.zName = "zorv_held_read";
    g_vfs.pNext = nullptr;
    g_vfs.xOpen = open;

    // Every method but the read passes the base file through.
    g_methods = sqlite3_io_methods{};
    // Version 3 is what makes SQLite use the shared-memory methods (since 2) and xFetch and
    // xUnfetch (since 3).
    g_methods.iVersion = 3;
    g_methods.xClose = [](sqlite3_file* f) { return base(f)->pMethods->xClose(base(f)); };
    g_methods.xRead = read;
    g_methods.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
        return base(f)->pMethods->xWrite(base(f), data, amount, offset);
    };
    g_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        return base(f)->pMethods->xTruncate(base(f), size);
    };
    g_methods.xSync = [](sqlite3_file* f, int flags) {
        return base(f)->pMethods->xSync(base(f), flags);
    };
    g_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return base(f)->pMethods->xFileSize(base(f), size);
    };
    g_methods.xLock = [](sqlite3_file* f, int lock) {
        return base(f)->pMethods->xLock(base(f), lock);
    };
    g_methods.xUnlock = [](sqlite3_file* f, int lock) {
        return base(f)->pMethods->xUnlock(base(f), lock);
    };
    g_methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return base(f)->pMethods->xCheckReservedLock(base(f), out);
    };
    g_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return base(f)->pMethods->xFileControl(base(f), op, arg);
    };
    g_methods.xSectorSize = [](sqlite3_file* f) { return base(f)->pMethods->xSectorSize(base(f)); };
    g_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return base(f)->pMethods->xDeviceCharacteristics(base(f));
    };
    g_methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return base(f)->pMethods->xShmMap(base(f), page, size, extend, out);
    };
    g_methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return base(f)->pMethods->xShmLock(base(f), offset, n, flags);
    };
    g_methods.xShmBarrier = [](sqlite3_file* f) { base(f)->pMethods->xShmBarrier(base(f)); };
    g_methods.xShmUnmap = [](sqlite3_file* f, int remove) {
        return base(f)->pMethods->xShmUnmap(base(f), remove);
    };
    // No memory-mapped reads: they would go past the layer.
    g_methods.xFetch = [](sqlite3_file*, sqlite3_int64, int, void** out) {
        *out = nullptr;
        // A null page with SQLITE_OK is no error: SQLite falls back to xRead, where the hold is.
        return SQLITE_OK;
    };
    g_methods.xUnfetch = [](sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; };
    // The 0 keeps the default layer the default, so only connections that name this one go through
    // it.
    sqlite3_vfs_register(&g_vfs, 0);
}

}  // namespace

const std::string& HeldReadVfs::vfs_name() {
    static std::once_flag once;
    std::call_once(once, install);
    static const std::string name = "zorv_held_read";
    return name;
}

void HeldReadVfs::watch_new_files(bool on) {
    std::lock_guard lock(g_mutex);
    g_watching = on;
    // Clears an armed hold as well as one in progress, so neither carries over into the next use.
    g_hold_next = g_holding = false;
    g_changed.notify_all();
}

void HeldReadVfs::hold_next_read() {
    std::lock_guard lock(g_mutex);
    g_hold_next = true;
}

bool HeldReadVfs::wait_until_holding(int seconds) {
    std::unique_lock lock(g_mutex);
    // Returns at once if a read is already held, and false if the time runs out first.
    return g_changed.wait_for(lock, std::chrono::seconds(seconds), [] { return g_holding; });
}

void HeldReadVfs::release() {
    std::lock_guard lock(g_mutex);
    // Disarming too means that a release before any read arrives cancels the hold.
    g_hold_next = g_holding = false;
    g_changed.notify_all();
}

}  // namespace zorv::testing
