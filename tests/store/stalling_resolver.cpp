#include "stalling_resolver.hpp"

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>

namespace zorv::testing {
namespace {

struct Stall {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::size_t begun = 0;
};

Stall& stall() {
    static Stall* shared = new Stall;  // outlives the lookups left running at exit
    return *shared;
}

bool is_stalled_name(const char* node) {
    return node != nullptr && std::string_view(node).ends_with(".stalled.test");
}

bool is_loopback_name(const char* node) {
    return node != nullptr && std::string_view(node).ends_with(".loopback.test");
}

std::atomic<std::size_t> loopback_count{0};

}  // namespace

void hold_stalled_lookups() {
    std::lock_guard lock(stall().mutex);
    stall().released = false;
    stall().begun = 0;
}

void release_stalled_lookups() {
    {
        std::lock_guard lock(stall().mutex);
        stall().released = true;
    }
    stall().released_cv.notify_all();
}

std::size_t stalled_lookups_begun() {
    std::lock_guard lock(stall().mutex);
    return stall().begun;
}

std::size_t loopback_lookups() {
    return loopback_count.load();
}

}  // namespace zorv::testing

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** found) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto system_lookup = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // A numeric-only lookup never asks the network, so never stalls.
    const bool numeric_only = hints != nullptr && (hints->ai_flags & AI_NUMERICHOST) != 0;
    if (!numeric_only && zorv::testing::is_loopback_name(node)) {
        ++zorv::testing::loopback_count;
        addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
        numeric.ai_flags |= AI_NUMERICHOST;
        return system_lookup("127.0.0.1", service, &numeric, found);
    }
    if (numeric_only || !zorv::testing::is_stalled_name(node))
        return system_lookup(node, service, hints, found);
    auto& shared = zorv::testing::stall();
    std::unique_lock lock(shared.mutex);
    ++shared.begun;
    shared.released_cv.wait_for(lock, zorv::testing::kStallCap, [&] { return shared.released; });
    return EAI_NONAME;
}
