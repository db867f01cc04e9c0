#pragma once
// Wall-clock time behind an interface, so time-based rules (rate limits,
// dated file names, rotation) are tested with a clock the test moves.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zorv {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;

    // Whole seconds since the Unix epoch; 0 for a clock before 1970.
    std::uint64_t unix_seconds() const {
        auto s = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
        return s < 0 ? 0 : static_cast<std::uint64_t>(s);
    }
    // Whole milliseconds since the Unix epoch; 0 for a clock before 1970.
    std::uint64_t unix_millis() const {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
        return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    }
};

class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }
};

// The process's real clock.
inline const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

// A clock that stands still until told otherwise; safe to move from another thread.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::chrono::system_clock::time_point start = {}) : ns_(to_ns(start)) {}
    static ManualClock at_unix_seconds(std::int64_t seconds) {
        return ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
    }

    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(ns_.load())));
    }
    void set(std::chrono::system_clock::time_point t) { ns_ = to_ns(t); }
    void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

  private:
    static std::int64_t to_ns(std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }
    std::atomic<std::int64_t> ns_;
};

}  // namespace zorv
