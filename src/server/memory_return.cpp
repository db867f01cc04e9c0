#include "server/memory_return.hpp"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zorv {

namespace {

#if defined(__GLIBC__)
constexpr int kMapOnTheirOwnBytes = 1 << 20;
constexpr std::size_t kTrimWhenFreeBytes = std::size_t{8} << 20;
constexpr auto kTrimPeriod = std::chrono::seconds(1);

// Trimming walks every arena under its lock and the pages it hands back
// fault in again when used, so it runs at most once a period, and only when
// the free memory has changed since the last trim (an idle process is left
// alone).
[[noreturn]] void trim_while_much_is_free() {
    std::size_t free_after_last_trim = 0;
    for (;;) {
        std::this_thread::sleep_for(kTrimPeriod);
        const std::size_t free_bytes = mallinfo2().fordblks;
        if (free_bytes <= kTrimWhenFreeBytes || free_bytes == free_after_last_trim) continue;
        malloc_trim(0);
        free_after_last_trim = mallinfo2().fordblks;
    }
}
#endif

}  // namespace

void configure_memory_return() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, kMapOnTheirOwnBytes);
        try {
            std::thread(trim_while_much_is_free).detach();
        } catch (const std::system_error&) {
            // No thread to spare at start: the server runs without the trim.
        }
    });
#endif
}

}  // namespace zorv
