#include "vadu_local/memory_return.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace zorv::vadu {

namespace {

// What the process holds resident now, or 0 when it cannot be read.
std::size_t resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

void return_freed_memory_over(std::size_t most_bytes) {
    if (resident_bytes() > most_bytes) ::malloc_trim(0);
}

}  // namespace zorv::vadu
