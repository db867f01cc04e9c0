#pragma once
// What a small disk faked for the record store has taken: the bytes
// allocated to the regular files under its folder and to a process's open
// files whose path was under it (unlinked ones too), each file once. Used by
// the preload that fakes the disk inside the store and by the tests that
// read it from outside, so both count alike. Only system calls and the
// caller's memory: nothing here allocates, so it may run inside an
// interposed call.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace zorv::testing::small_disk {

// Files already counted. Past its capacity a file may count twice, which
// only makes a disk look fuller.
class SeenFiles {
  public:
    // Whether the file is new (and now seen).
    bool insert(dev_t device, ino_t inode);
    void clear();

  private:
    static constexpr std::size_t kSlots = 4096;
    struct Slot {
        dev_t device;
        ino_t inode;
        bool used;
    };
    Slot slots_[kSlots]{};
    std::size_t count_ = 0;
};

// Whether `path` is `folder` or lies under it (both absolute, `folder`
// without a trailing '/'). A descriptor's link text ("<path> (deleted)",
// "<folder>/#<inode> (deleted)") counts by its path.
bool is_under(const char* path, const char* folder);

// The bytes `folder` (absolute, canonical) holds: its regular files, at any
// depth, and those a process has open whose path was under it, as
// `fd_folder` ("/proc/self/fd", "/proc/<pid>/fd") lists them.
std::uint64_t used_bytes(const char* folder, const char* fd_folder, SeenFiles& seen);

}  // namespace zorv::testing::small_disk
