#pragma once
// An SQLite file layer over the default one that holds a read as a slow
// disk holds it: the next read of a file opened while watch_new_files() is on,
// once told to, waits until released. So a test holds a database reader
// in the middle of its read, its reader leased, as a long list holds it,
// while the files opened before (the writer's) read as usual.

#include <string>

namespace zorv::testing {

class HeldReadVfs {
  public:
    // Registers the layer once per process, under the name vfs_name().
    static const std::string& vfs_name();
    // Whether files opened through the layer from now on are watched (those
    // opened before keep what they were). Also lets any held read go and
    // holds none.
    static void watch_new_files(bool on);
    // Holds the next read of a watched file until release().
    static void hold_next_read();
    // Whether a read is held, giving up after `seconds`.
    static bool wait_until_holding(int seconds);
    static void release();
};

}  // namespace zorv::testing
