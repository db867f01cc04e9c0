#pragma once
// Per-source token buckets, so one noisy source cannot flood the log files.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/logging/logger_config.hpp"

namespace zorv {

struct RateBucket {
    double tokens = 0;
    std::uint64_t last_refill = 0;  // Unix seconds
    std::uint64_t last_seen = 0;
    std::uint64_t blocked_until = 0;  // 0: not blocked
    std::optional<std::uint64_t> exhausted_since;
};

class RateLimiter {
  public:
    explicit RateLimiter(const LoggerConfig& config);

    // Off when the configured rate is absent or 0: then everything is admitted.
    bool enabled() const { return enabled_; }

    // Takes one token of the source's bucket at `now` (Unix seconds); false
    // when the source is out of tokens or blocked. Safe from any thread.
    bool admit(std::string_view src, std::uint64_t now);

    std::size_t source_count() const;

  private:
    RateBucket full_bucket(std::uint64_t now) const;
    void make_room();

    bool enabled_;
    double refill_per_sec_;
    std::size_t max_sources_;
    std::uint32_t burst_;
    std::uint32_t exhausted_secs_;
    std::uint32_t block_secs_;

    mutable std::mutex mutex_;
    std::unordered_map<std::string, RateBucket> buckets_;
};

}  // namespace zorv
