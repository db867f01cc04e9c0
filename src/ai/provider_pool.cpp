/*
 * Sizes the provider pool from the number of handler threads.
 */
#include "ai/provider_pool.hpp"

#include <algorithm>

namespace zorv {

ProviderPoolSize provider_pool_size_for(unsigned handler_threads) {
    // With 10 handler threads, half is 5: 2 threads and 3 queue places. With 0 or 1, one thread
    // and no queue.
    unsigned half = std::max(1u, handler_threads / 2);
    unsigned threads = std::max(1u, half / 2);
    return {threads, half - threads};
}

}  // namespace zorv
