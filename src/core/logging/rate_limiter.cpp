/*
 * Keeps a token bucket per source and decides from it whether one more line may pass. A bucket
 * starts full, gains tokens for the seconds since its last refill and pays one for each line
 * admitted; while blocked it refuses without touching its tokens. admit holds the one mutex
 * throughout, and make_room relies on that.
 */
#include "core/logging/rate_limiter.hpp"

#include <algorithm>
#include <limits>

namespace zorv {
namespace {

// Lifts a configured 0 to 1: a burst of 0, for one, would cap the buckets at no tokens and admit
// nothing.
template <class T>
T at_least_one(T value) {
    return value == 0 ? 1 : value;
}

}  // namespace

RateLimiter::RateLimiter(const LoggerConfig& config)
    : enabled_(config.rate_limit_per_sec.value_or(0) != 0),
      refill_per_sec_(static_cast<double>(config.rate_limit_per_sec.value_or(0))),
      max_sources_(at_least_one(config.max_rate_sources)),
      burst_(at_least_one(config.rate_burst)),
      exhausted_secs_(at_least_one(config.rate_exhausted_secs)),
      block_secs_(at_least_one(config.rate_block_secs)) {}

std::size_t RateLimiter::source_count() const {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

RateBucket RateLimiter::full_bucket(std::uint64_t now) const {
    RateBucket bucket;
    bucket.tokens = static_cast<double>(burst_);
    bucket.last_refill = now;
    bucket.last_seen = now;
    return bucket;
}

// Drops the bucket seen longest ago.
void RateLimiter::make_room() {
    auto oldest = std::min_element(buckets_.begin(), buckets_.end(), [](auto& a, auto& b) {
        return a.second.last_seen < b.second.last_seen;
    });
    if (oldest != buckets_.end()) buckets_.erase(oldest);
}

bool RateLimiter::admit(std::string_view src, std::uint64_t now) {
    std::lock_guard lock(mutex_);
    auto found = buckets_.find(std::string(src));
    if (found == buckets_.end()) {
        if (buckets_.size() >= max_sources_) make_room();
        found = buckets_.emplace(std::string(src), full_bucket(now)).first;
    }
    RateBucket& bucket = found->second;
    // Set before the block check, so a refused source counts as seen too and make_room drops one
    // that has been silent for longer.
    bucket.last_seen = now;

    // A block until 42 still refuses at 41 and is over at 42.
    if (bucket.blocked_until > now) return false;
    if (bucket.blocked_until != 0) {
        // The block has run out: start again with a full bucket.
        bucket = full_bucket(now);
    } else if (now > bucket.last_refill) {
        // At 100 tokens per second and a burst of 200, 3 seconds would add 300, but the bucket
        // stops at 200.
        double refill = static_cast<double>(now - bucket.last_refill) * refill_per_sec_;
        bucket.tokens = std::min(bucket.tokens + refill, static_cast<double>(burst_));
        bucket.last_refill = now;
    }

    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        bucket.exhausted_since.reset();
        return true;
    }
    if (!bucket.exhausted_since) bucket.exhausted_since = now;
    // The clock may have stepped back since; the plain unsigned difference would then wrap to a
    // huge number.
    std::uint64_t exhausted_for = now > *bucket.exhausted_since ? now - *bucket.exhausted_since : 0;
    if (exhausted_for + 1 >= exhausted_secs_) {
        constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
        bucket.blocked_until = now > kMax - block_secs_ ? kMax : now + block_secs_;
        bucket.tokens = 0;
        bucket.exhausted_since.reset();
    }
    return false;
}

}  // namespace zorv
