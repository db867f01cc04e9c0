#include "core/logging/rate_limiter.hpp"

#include <gtest/gtest.h>

namespace zorv::rate_limiter_test {
namespace {

constexpr std::uint64_t kT = 1700000000;

// How many of `count` records of the source at `now` are admitted.
int admitted(RateLimiter& rate, std::string_view src, std::uint64_t now, int count) {
    int accepted = 0;
    for (int i = 0; i < count; ++i) accepted += rate.admit(src, now) ? 1 : 0;
    return accepted;
}

TEST(RateLimiter, BurstThenRefillRatePerSecond) {
    RateLimiter rate(LoggerConfig{});
    EXPECT_EQ(admitted(rate, "a.b", kT, 201), 200);
    EXPECT_EQ(admitted(rate, "a.b", kT + 1, 101), 100);
    // Another source has its own bucket.
    EXPECT_EQ(admitted(rate, "a.c", kT + 1, 1), 1);
    // A quiet spell refills, but never beyond the burst.
    EXPECT_EQ(admitted(rate, "a.b", kT + 60, 250), 200);
}

TEST(RateLimiter, DefaultsNeverBlock) {
    RateLimiter rate(LoggerConfig{});
    for (std::uint64_t s = 0; s < 10; ++s) admitted(rate, "a.b", kT + s, 1000);
    EXPECT_EQ(admitted(rate, "a.b", kT + 10, 1000), 100);
}

TEST(RateLimiter, ExhaustedForOneSecondBlocksForTheBlockTime) {
    LoggerConfig config;
    config.rate_exhausted_secs = 1;
    RateLimiter rate(config);
    EXPECT_EQ(admitted(rate, "a.b", kT, 201), 200);  // the 201st blocks the source
    EXPECT_EQ(admitted(rate, "a.b", kT + 1, 10), 0);
    EXPECT_EQ(admitted(rate, "a.b", kT + 29, 10), 0);
    EXPECT_EQ(admitted(rate, "a.c", kT + 29, 1), 1);  // other sources go on
    // After 30 seconds the source starts again with a full bucket.
    EXPECT_EQ(admitted(rate, "a.b", kT + 30, 201), 200);
}

TEST(RateLimiter, OffWhenRateAbsentOrZero) {
    using Rate = std::optional<std::uint32_t>;
    for (Rate per_sec : {Rate{}, Rate{0}}) {
        LoggerConfig config;
        config.rate_limit_per_sec = per_sec;
        EXPECT_FALSE(RateLimiter(config).enabled());
    }
    EXPECT_TRUE(RateLimiter(LoggerConfig{}).enabled());
}

TEST(RateLimiter, ZeroSettingsCountAsOne) {
    LoggerConfig config;
    config.rate_burst = 0;
    config.rate_limit_per_sec = 1;
    RateLimiter rate(config);
    EXPECT_EQ(admitted(rate, "a.b", kT, 5), 1);
    EXPECT_EQ(admitted(rate, "a.b", kT + 1, 5), 1);
}

TEST(RateLimiter, FullTableDropsTheSourceSeenLongestAgo) {
    LoggerConfig config;
    config.max_rate_sources = 2;
    config.rate_limit_per_sec = 1;  // slow refill, so only a fresh bucket is full again
    RateLimiter rate(config);
    EXPECT_EQ(admitted(rate, "old", kT, 200), 200);
    EXPECT_EQ(admitted(rate, "new", kT + 1, 1), 1);
    EXPECT_EQ(admitted(rate, "third", kT + 2, 1), 1);  // evicts "old"
    EXPECT_EQ(rate.source_count(), 2u);
    // "old" comes back with a fresh, full bucket.
    EXPECT_EQ(admitted(rate, "old", kT + 2, 201), 200);
}

}  // namespace
}  // namespace zorv::rate_limiter_test
