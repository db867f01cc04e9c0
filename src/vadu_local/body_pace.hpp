#pragma once
// The pace a request's body must keep while it is read, when it may be
// large (over 4 KiB, or chunked). A body's time is the time the store was
// reading it, a read of it waiting for bytes; the time the store kept it
// waiting (for room among the bodies held at once, for its loop, for its
// head to be answered `100 Continue`) is not the body's. After a grace of
// kGrace of its time, a body is cut once, at the average rate it has come
// while it was read, what it still has to bring could not come before its
// write's wait ends: it is cut as soon as that is clear, so it holds its
// room no longer. A body that pauses and can still come in time is kept;
// one that has brought nothing by the end of the grace is cut then.
//
// A body cut that way is blamed on the store when it would have come in time
// at that rate had the store not kept it waiting.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace zorv::vadu {

class BodyPace {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kGrace{1};

    // A body whose head was read at `head_at`, whose write may wait until
    // `head_at + longest`, and of which `came` bytes came with its head.
    BodyPace(Clock::time_point head_at, Clock::duration longest, std::uint64_t came = 0)
        : head_at_(head_at), longest_(longest), came_(came) {}

    // A read that waited `took` for its bytes and brought `bytes`.
    void read(Clock::duration took, std::uint64_t bytes) {
        read_for_ += took;
        came_ += bytes;
    }

    // When a read begun at `begun` is to be cut if no byte has come by then,
    // the body having `to_come` bytes (at least one) still to bring: once the
    // grace is over, the moment its rate, falling as the read waits, can no
    // longer bring them before the deadline; the deadline at the latest.
    Clock::time_point cut_at(Clock::time_point begun, std::uint64_t to_come) const {
        const Clock::time_point deadline = head_at_ + longest_;
        if (begun >= deadline) return begun;
        const Clock::duration grace_left = std::max(Clock::duration(0), kGrace - read_for_);
        if (came_ == 0) return std::min(deadline, begun + grace_left);
        // Within the read, after `t` more: the rest needs
        // to_come * (read_for + t) / came, and deadline - begun - t is left.
        // They meet at t = (came * left - to_come * read_for) / (to_come + came).
        using Seconds = std::chrono::duration<double>;
        const double left = Seconds(deadline - begun).count();
        const double read_for = Seconds(read_for_).count();
        const double came = static_cast<double>(came_);
        const double rest = static_cast<double>(std::max<std::uint64_t>(to_come, 1));
        const double met = std::max(0.0, (came * left - rest * read_for) / (rest + came));
        const auto at = begun + std::chrono::duration_cast<Clock::duration>(Seconds(met));
        return std::min(deadline, std::max(at, begun + grace_left));
    }

    // Whether a body cut at `now`, with `to_come` bytes still to bring, would
    // have come within its write's wait at its rate had the store not kept it
    // waiting: the cut is the store's doing, not its client's.
    bool store_to_blame(Clock::time_point now, std::uint64_t to_come) const {
        if (came_ == 0 || now - head_at_ <= read_for_) return false;
        using Seconds = std::chrono::duration<double>;
        const double read_for = Seconds(read_for_).count();
        const double needs = read_for * (1.0 + static_cast<double>(to_come) / came_);
        return needs <= Seconds(longest_).count();
    }

  private:
    Clock::time_point head_at_;
    Clock::duration longest_;
    std::uint64_t came_;
    Clock::duration read_for_{0};
};

}  // namespace zorv::vadu
