#pragma once
// Hands the memory the checks of large bodies freed back to the system
// once the process holds more than its bodies should cost. glibc keeps
// what a thread freed in that thread's arena for its next allocation, so
// each checking thread comes to hold its largest check's blocks, many times
// the room for bodies between them; trimming after every check would make
// each next check fault its pages in afresh. Thread-safe.

#include <cstddef>

namespace zorv::vadu {

// Once the process's resident memory is over `most_bytes`: every arena's
// free pages go back to the system.
void return_freed_memory_over(std::size_t most_bytes);

}  // namespace zorv::vadu
