#pragma once
// The pace a request's body must keep while it is read, when it may be
// large (over 4 KiB, or chunked): counted from its head, after a grace of
// kGrace, at least kBytesPerSecond must have come for every second it has
// been read, the time it waited for room among the bodies held at once not
// counted (it is not read then); and all of it must have come within the
// time a write may wait, counted from its head, room included. A body that
// falls behind is cut, so a client that announces a body and sends nothing,
// or trickles it, keeps neither room nor a check's turn from other clients.
// On the loopback the store listens on, a body comes at hundreds of
// megabytes a second.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zorv::vadu {

class BodyPace {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint64_t kBytesPerSecond = 1024 * 1024;
    static constexpr std::chrono::seconds kGrace{1};

    BodyPace(Clock::time_point head_at, Clock::duration longest)
        : head_at_(head_at), last_(head_at + longest) {}

    // When more than `came` bytes of the body (counted from the end of its
    // head) must have come.
    Clock::time_point more_by(std::uint64_t came) const {
        // Bounded so that the product stays in range: hours past any wait.
        const std::uint64_t counted = std::min<std::uint64_t>(came, std::uint64_t{1} << 32) + 1;
        const auto earned = std::chrono::nanoseconds(counted * 1'000'000'000 / kBytesPerSecond);
        return std::min(last_, head_at_ + room_waits_ + kGrace + earned);
    }
    // Its body waited this long for room, unread.
    void waited_for_room(Clock::duration waited) { room_waits_ += waited; }

  private:
    Clock::time_point head_at_;
    Clock::time_point last_;
    Clock::duration room_waits_{0};
};

}  // namespace zorv::vadu
