/*
 * Hands out call ids by a compare-and-swap loop on one process-wide counter.
 */
#include "store/call_id.hpp"

#include <atomic>

namespace zorv {

namespace {

std::atomic<std::uint64_t> last_call_id{0};

}  // namespace

std::uint64_t next_call_id(const Clock& clock) {
    const std::uint64_t now = clock.unix_millis();
    std::uint64_t last = last_call_id.load(std::memory_order_relaxed);
    std::uint64_t id = 0;
    do {
        // With last at 1000, a clock at 990 gives 1001 and one at 1005 gives 1005.
        id = now > last ? now : last + 1;
    } while (!last_call_id.compare_exchange_weak(last, id, std::memory_order_relaxed));
    return id;
}

}  // namespace zorv
