#pragma once
// An SQLite file layer over the default one whose flushes fail while told
// to, as a disk that reports an I/O error on fsync: the writes before the
// flush stay in the files, as they do on such a disk until it recovers or
// the machine goes down. The flushes of database files alone (not of their
// logs: those are what a copy of the log into the database flushes, never
// a commit) can also be failed, or held as a slow disk holds them.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace zorv::testing {

class FailingFlushVfs {
  public:
    // Registers the layer once per process, under the name vfs_name().
    static const std::string& vfs_name();
    // While on, every flush of a file opened through the layer fails.
    static void fail_flushes(bool on);
    // While on, every flush of a database file fails; when each failed.
    static void fail_database_flushes(bool on);
    static std::vector<std::chrono::steady_clock::time_point> database_flushes_failed();
    // Holds the next flush of a database file until released; whether one
    // was held within `wait`.
    static void hold_next_database_flush();
    static bool wait_until_database_flush_held(std::chrono::seconds wait);
    static void release_database_flush();
    // Releases the flush held and holds the next, with no flush between.
    static void release_database_flush_holding_the_next();
};

}  // namespace zorv::testing
