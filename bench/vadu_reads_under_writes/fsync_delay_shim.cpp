// Preloaded into a process (LD_PRELOAD), makes each fsync and fdatasync wait
// ZORV_FSYNC_DELAY_MS milliseconds (default 200) before it runs, as a disk
// shared with heavy writers does. For benchmarks only.

#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {

long delay_ms() {
    static const long ms = [] {
        const char* text = std::getenv("ZORV_FSYNC_DELAY_MS");
        long value = text ? std::strtol(text, nullptr, 10) : 200;
        return value < 0 ? 0 : value;
    }();
    return ms;
}

void wait_as_a_slow_disk() {
    long ms = delay_ms();
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

using SyncCall = int (*)(int);

SyncCall next_definition(const char* name) {
    return reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const SyncCall real = next_definition("fsync");
    wait_as_a_slow_disk();
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const SyncCall real = next_definition("fdatasync");
    wait_as_a_slow_disk();
    return real(fd);
}
