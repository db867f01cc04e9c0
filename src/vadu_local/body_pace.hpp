#pragma once
// When a request's body that may be large (over 4 KiB, or chunked) is cut
// while it is read, and whom the cut blames: pure decisions over times the
// reader measured.
//
// A body's own time is the time a read of it waited for its client: the
// socket was empty as the read began. The store's waits are not the
// body's: for room among the bodies held at once (BodyRoom), and for its
// loop (a read that found bytes already waiting, however long it took).
//
// The rule, read by read:
//  - A body that has brought nothing by the end of its grace (kGrace of its
//    own time) is cut then.
//  - While no other body waits for room, a body is read until its write's
//    wait ends (its deadline), and cut only then. A guess about its future
//    would harm it and help no one.
//  - While another body waits for room, a body that holds room is cut as
//    soon as it cannot come in time: one of known length once, at the
//    average rate it has come in its own time, the rest of it could not
//    come before its deadline (never within its grace); a chunked one,
//    whose length is not known, once a read of it has waited kGrace for
//    bytes that do not come.
//
// A cut body is told the store was busy only when the store's own waits are
// what kept it from coming in time: for a body of known length, those waits
// were at least as long as the rest of it still needs at its rate; for a
// chunked one, cut at its deadline, it waited for room and the store's
// waits were at least as long as its own time. Every other cut body came
// too slowly: the time its client spent sending is its own.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace zorv::vadu {

class BodyPace {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kGrace{1};

    // A body whose head was read at `head_at`, whose write may wait until
    // `head_at + longest`, of known length or chunked, and of which `came`
    // bytes came with its head.
    BodyPace(Clock::time_point head_at, Clock::duration longest, bool length_known,
             std::uint64_t came = 0)
        : deadline_(head_at + longest), length_known_(length_known), came_(came) {}

    // A read that took `took` and brought `bytes`; `found_waiting`: bytes
    // were already waiting as it began, so its time was the store's.
    void read(Clock::duration took, std::uint64_t bytes, bool found_waiting) {
        (found_waiting ? store_waits_ : own_time_) += took;
        came_ += bytes;
    }
    // The store kept it waiting this long for room.
    void waited_for_room(Clock::duration waited) {
        store_waits_ += waited;
        room_waits_ += waited;
    }

    Clock::time_point deadline() const { return deadline_; }

    // When a read begun at `begun` is to be cut if no byte has come by then,
    // the body having `to_come` bytes (at least one) still to bring;
    // `pressed`: another body waits for room, and this one holds some.
    Clock::time_point cut_at(Clock::time_point begun, std::uint64_t to_come, bool pressed) const {
        if (begun >= deadline_) return begun;
        const Clock::duration grace_left = std::max(Clock::duration(0), kGrace - own_time_);
        if (came_ == 0) return std::min(deadline_, begun + grace_left);
        if (!pressed) return deadline_;
        if (!length_known_) return std::min(deadline_, begun + kGrace);
        // Within the read, after `t` more: the rest needs
        // to_come * (own + t) / came, and deadline - begun - t is left.
        // They meet at t = (came * left - to_come * own) / (to_come + came).
        using Seconds = std::chrono::duration<double>;
        const double left = Seconds(deadline_ - begun).count();
        const double own = Seconds(own_time_).count();
        const double came = static_cast<double>(came_);
        const double rest = static_cast<double>(std::max<std::uint64_t>(to_come, 1));
        const double met = std::max(0.0, (came * left - rest * own) / (rest + came));
        const auto at = begun + std::chrono::duration_cast<Clock::duration>(Seconds(met));
        return std::min(deadline_, std::max(at, begun + grace_left));
    }

    // Whether a body cut at `now`, with `to_come` bytes still to bring, is
    // told the store was busy rather than that it came too slowly.
    bool store_to_blame(Clock::time_point now, std::uint64_t to_come) const {
        if (came_ == 0) return false;
        if (!length_known_)
            return now >= deadline_ && room_waits_ > Clock::duration(0) &&
                   store_waits_ >= own_time_;
        using Seconds = std::chrono::duration<double>;
        const double rest =
            Seconds(own_time_).count() * static_cast<double>(to_come) / static_cast<double>(came_);
        return rest <= Seconds(store_waits_).count();
    }

  private:
    Clock::time_point deadline_;
    bool length_known_;
    std::uint64_t came_;
    Clock::duration own_time_{0};
    Clock::duration store_waits_{0};
    Clock::duration room_waits_{0};
};

}  // namespace zorv::vadu
