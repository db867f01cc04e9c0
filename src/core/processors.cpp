/*
 * Counts the processors in the calling thread's affinity mask, falling back to the hardware count,
 * then to 1.
 */
#include "core/processors.hpp"

#include <sched.h>

#include <thread>

namespace zorv {

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace zorv
