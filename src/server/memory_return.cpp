#include "server/memory_return.hpp"

#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zorv {

namespace {

// A request that faulted in more than this is followed by a trim; lighter
// ones cost one system call.
constexpr std::int64_t kTrimAfterBytes = 8 << 20;
constexpr int kMapOnTheirOwnBytes = 1 << 20;

// Pages first touched by the calling thread so far (minor page faults).
std::int64_t thread_page_faults() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
    return usage.ru_minflt;
}

}  // namespace

void configure_memory_return() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMapOnTheirOwnBytes);
#endif
}

RequestMemoryWatch::RequestMemoryWatch() : faults_at_start_(thread_page_faults()) {}

void RequestMemoryWatch::finish() const {
#if defined(__GLIBC__)
    static const std::int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    if ((thread_page_faults() - faults_at_start_) * page > kTrimAfterBytes) malloc_trim(0);
#endif
}

}  // namespace zorv
