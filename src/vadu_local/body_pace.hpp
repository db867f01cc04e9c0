#pragma once
// When a request's body that may be large (over 4 KiB, or chunked) is cut
// while it is read, and whom the cut blames: pure decisions over times the
// reader measured.
//
// Its own time is the time the store sat waiting for its client: reads
// begun on an empty socket. Every other moment is the store's: waiting for
// room (BodyRoom), reads that found bytes already waiting, and its loop's
// turns between reads. Its pace is what came per second of its own time,
// judged from when it was last given room: from its head, or from the end
// of its last wait for room. The bytes that piled up in the socket while
// it waited came before that: they are read, never counted as its pace.
//
// The rule, read by read:
//  - A body that has brought nothing by the end of its grace (kGrace of its
//    own time) is cut then.
//  - While no other body waits for room, a body is read until its write's
//    wait ends (its deadline), and cut only then. A guess about its future
//    would harm it and help no one.
//  - While another body waits for room, a body that holds room gives way
//    only once it has had kGrace of its own time since it was given room,
//    and then when either:
//      - it has stalled: over the last kRecent of its own time (since it
//        was given room) it came at less than 1/kStalledShare of the pace
//        its rest needs before its deadline (nothing at all since it was
//        given room is a stall);
//      - it cannot finish at the pace it has shown: with at least kRecent
//        of its own time since it was given room, its pace since then
//        cannot bring its rest before its deadline.
//    Its rest is, for a body of known length, the rest of its length; for
//    a chunked one, the room it holds ahead (it took that room to fill it).
//    So a pause of up to about 1.5 s in a body that can finish never cuts
//    it, while one that stops gives way about kRecent after its last bytes,
//    or kGrace after being given room when it sends nothing new.
//
// A cut body is told the store was busy when the store's waits made the
// difference: the rest of it, at its pace (the lower of its pace since it
// was given room and its recent one), needs no longer than the store's
// waits took; or, given room too lately to have shown a pace, when the
// store took more of its time than its client did. A chunked one, whose
// rest is not known, only when it also waited for room. Every other cut
// body came too slowly: the time its client spent sending is its own.

#include <chrono>
#include <cstdint>
#include <deque>

namespace zorv::vadu {

class BodyPace {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kGrace{1};
    static constexpr std::chrono::seconds kRecent{2};
    static constexpr int kStalledShare = 8;

    // A body whose head was read at `head_at`, whose write may wait until
    // `head_at + longest`, of known length or chunked, and of which `came`
    // bytes came with its head.
    BodyPace(Clock::time_point head_at, Clock::duration longest, bool length_known,
             std::uint64_t came = 0);

    // A read that took `took` and brought `bytes`; `found_waiting`: bytes
    // were already waiting as it began, so its time was the store's.
    void read(Clock::duration took, std::uint64_t bytes, bool found_waiting);
    // It waited for room, and is given it now.
    void waited_for_room();

    Clock::time_point deadline() const { return deadline_; }

    // When a read begun at `begun` on an empty socket is to be cut if no
    // byte has come by then, the body having `to_come` bytes (at least one)
    // still to bring; `pressed`: another body waits for room, and this one
    // holds some.
    Clock::time_point cut_at(Clock::time_point begun, std::uint64_t to_come, bool pressed) const;

    // Whether a body cut at `now` (its last read counted), with `to_come`
    // bytes still to bring, is told the store was busy rather than that it
    // came too slowly.
    bool store_to_blame(Clock::time_point now, std::uint64_t to_come) const;

  private:
    // What had come by a moment of its own time.
    struct Sample {
        Clock::duration own;
        std::uint64_t came;
    };
    void add(Sample sample);
    // What had come by `own`, for `own` no earlier than kRecent before the
    // last sample.
    std::uint64_t came_by(Clock::duration own) const;
    // What came over the last kRecent before `own` (at most since it was
    // given room), and over how much of its own time.
    struct Recent {
        std::uint64_t came;
        Clock::duration over;
    };
    Recent recent(Clock::duration own) const;
    // Whether, under pressure, a body whose own time is `own` at `at`, with
    // nothing more come, is to give way.
    bool gives_way(Clock::time_point at, Clock::duration own, std::uint64_t to_come) const;

    Clock::time_point head_at_;
    Clock::time_point deadline_;
    bool length_known_;
    std::uint64_t came_;
    Clock::duration own_{0};
    bool waited_for_room_ = false;
    // When it was last given room (its head, or the end of its last wait
    // for it): its own time and what had come by then, what piled up in the
    // socket during the wait included.
    Clock::duration own_at_room_{0};
    std::uint64_t came_at_room_ = 0;
    // No read since its last wait for room has waited for its client: all
    // it read since piled up during that wait.
    bool piling_ = false;
    // What came, on its own time, from its head; none older than needed to
    // measure kRecent back from the last.
    std::deque<Sample> samples_;
};

}  // namespace zorv::vadu
