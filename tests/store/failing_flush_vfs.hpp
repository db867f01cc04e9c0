#pragma once
// An SQLite file layer over the default one whose flushes fail while told
// to, as a disk that reports an I/O error on fsync: the writes before the
// flush stay in the files, as they do on such a disk until it recovers or
// the machine goes down.

#include <string>

namespace zorv::testing {

class FailingFlushVfs {
  public:
    // Registers the layer once per process, under the name vfs_name().
    static const std::string& vfs_name();
    // While on, every flush of a file opened through the layer fails.
    static void fail_flushes(bool on);
};

}  // namespace zorv::testing
