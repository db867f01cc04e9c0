#pragma once
// When a request's body that may be large (over 4 KiB, or chunked) is cut
// while it is read, and whom the cut blames: pure decisions over times the
// reader measured.
//
// What its client sent, and when: a read that began on an empty socket
// brought bytes that came while it waited (its own time); a read that found
// bytes already waiting brought bytes that came since the read before it
// ended. Bytes that piled up while the body waited for room (BodyRoom), read
// before a read first waits for its client again, came over that whole
// wait. Its recent pace is what came so over the last kGrace, never its
// average since its head, and never bytes read in no time after a wait.
//
// The rule, read by read:
//  - A body that has brought nothing by the end of its grace (kGrace of its
//    own time) is cut then.
//  - While no other body waits for room, a body is read until its write's
//    wait ends (its deadline), and cut only then. A guess about its future
//    would harm it and help no one.
//  - While another body waits for room, a body that holds room is cut as
//    soon as its recent pace could not bring the rest of it before its
//    deadline: for a body of known length the rest of its length, for a
//    chunked one the room it holds ahead (it took that room to fill it).
//    Never within kGrace of its head, nor within kResume of being granted
//    room after a wait (its client, held back, is given that to send again).
//
// A cut body is told the store was busy only when the store's own waits
// (for room, for its loop: reads that found bytes waiting) are at least as
// long as the rest of it needs at its recent pace; a chunked one, whose rest
// is not known, only when it also waited for room. Every other cut body came
// too slowly, among them every body that brought nothing, or a trickle, in
// the second before it was cut: the time its client spent sending is its
// own.

#include <chrono>
#include <cstdint>
#include <deque>

namespace zorv::vadu {

class BodyPace {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kGrace{1};
    static constexpr std::chrono::milliseconds kResume{250};

    // A body whose head was read at `head_at`, whose write may wait until
    // `head_at + longest`, of known length or chunked, and of which `came`
    // bytes came with its head.
    BodyPace(Clock::time_point head_at, Clock::duration longest, bool length_known,
             std::uint64_t came = 0);

    // A read begun at `begun` that took `took` and brought `bytes`;
    // `found_waiting`: bytes were already waiting as it began, so its time
    // was the store's.
    void read(Clock::time_point begun, Clock::duration took, std::uint64_t bytes,
              bool found_waiting);
    // The store kept it waiting for room from `asked` until `ended`.
    void waited_for_room(Clock::time_point asked, Clock::time_point ended);

    Clock::time_point deadline() const { return deadline_; }

    // When a read begun at `begun` is to be cut if no byte has come by then,
    // the body having `to_come` bytes (at least one) still to bring;
    // `pressed`: another body waits for room, and this one holds some.
    Clock::time_point cut_at(Clock::time_point begun, std::uint64_t to_come, bool pressed) const;

    // Whether a body cut at `now`, with `to_come` bytes still to bring, is
    // told the store was busy rather than that it came too slowly.
    bool store_to_blame(Clock::time_point now, std::uint64_t to_come) const;

  private:
    // What had come by `at`, as the curve through the samples has it.
    struct Sample {
        Clock::time_point at;
        std::uint64_t came;
    };
    void add(Sample sample);
    std::uint64_t came_by(Clock::time_point at) const;
    // What came over the kGrace before `at`, for `at` past the last sample.
    std::uint64_t recent(Clock::time_point at) const { return came_ - came_by(at - kGrace); }
    bool cannot_come(Clock::time_point at, std::uint64_t to_come) const;

    Clock::time_point head_at_;
    Clock::time_point deadline_;
    bool length_known_;
    std::uint64_t came_;
    Clock::duration own_time_{0};
    Clock::duration store_waits_{0};
    Clock::duration room_waits_{0};
    Clock::time_point granted_at_{};  // the end of its last wait for room
    // Every read since its last wait for room found bytes waiting: they all
    // piled up during that wait, and (once one is read) the last sample
    // is where they end.
    bool piling_ = false;
    bool pile_sampled_ = false;
    // The curve of what came, from its head; none older than needed to
    // measure kGrace back from the last.
    std::deque<Sample> samples_;
};

}  // namespace zorv::vadu
