// The local record store's rules for reading large request bodies, each on
// its own: the room for the bodies held at once (BodyRoom), what the reader
// does before each read (plan_next_read) and the pace a body must keep
// (BodyPace).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "vadu_local/body_pace.hpp"
#include "vadu_local/body_read_plan.hpp"
#include "vadu_local/body_room.hpp"

namespace zorv::vadu {
namespace {

using Size = BodyRoom::Size;
using Ask = BodyRoom::Ask;

// A share granted to a waiter, once it is.
struct Granted {
    std::optional<BodyRoom::Held> held;
    BodyRoom::Granted to_me() {
        return [this](BodyRoom::Held share) { held = std::move(share); };
    }
};

// A room of 1000 bytes whose large shares may hold 875 and whose largest
// body is 875.
BodyRoom room_of_1000() {
    return BodyRoom(1000, 875);
}

// A waiter that leaves the queue (its wait passed, its client left) lets
// those behind it go when they now fit, and leaves nothing behind that
// would refuse a later share.
TEST(BodyRoom, AWaiterThatLeavesTheQueueLetsThoseBehindItGo) {
    for (Size size : {Size::Short, Size::Large}) {
        SCOPED_TRACE(size == Size::Short ? "short" : "large");
        BodyRoom room = room_of_1000();
        auto first = room.try_take({600, size});
        ASSERT_TRUE(first);
        Granted large, small;
        const auto large_ticket = room.wait({500, size}, large.to_me());
        room.wait({100, size}, small.to_me());
        EXPECT_FALSE(large.held || small.held);

        EXPECT_TRUE(room.cancel(large_ticket));
        EXPECT_TRUE(small.held) << "the waiter behind the one that left was not woken";
        EXPECT_TRUE(room.try_take({100, size})) << "refused for a waiter no longer there";
        EXPECT_FALSE(room.cancel(large_ticket));
    }
}

// Every share given back, however it ends: the whole room is free again.
TEST(BodyRoom, EveryShareIsGivenBackHoweverItEnds) {
    BodyRoom room = room_of_1000();
    {
        auto known = room.try_take(Ask::known_length(300));
        auto chunked = room.try_take(Ask::first_of_chunked(100));
        ASSERT_TRUE(known && chunked);
        auto more = room.try_take(Ask::more_for(*chunked, 200));
        ASSERT_TRUE(more);
        chunked->absorb(std::move(*more));
        EXPECT_EQ(chunked->bytes(), 300u);
        // Read whole with 120 bytes: the rest of its read ahead is back.
        chunked->stop_growing(120);
        EXPECT_EQ(chunked->bytes(), 120u);
        EXPECT_FALSE(chunked->growing());
        BodyRoom::Held moved = std::move(*known);
        moved = std::move(*chunked);  // gives back the 300 it held
        EXPECT_TRUE(room.try_take({875, Size::Large}) == std::nullopt);
        Granted waiting;
        room.wait({100, Size::Short}, waiting.to_me());
        EXPECT_TRUE(waiting.held);
    }
    {
        // A chunked body that came to nothing, and a share granted to grow
        // a body that has gone.
        auto chunked = room.try_take(Ask::first_of_chunked(100));
        ASSERT_TRUE(chunked);
        auto more = room.try_take(Ask::more_for(*chunked, 50));
        chunked->stop_growing(0);
        EXPECT_EQ(chunked->bytes(), 0u);
    }
    EXPECT_TRUE(room.try_take({1000, Size::Short})) << "a share was never given back";
}

// Chunked bodies sent together, each growing as its bytes come, all holding
// what they have: the oldest always grows to the largest body, the younger
// ones wait once they would leave it too little, and each goes on once
// those before it are done.
TEST(BodyRoom, TheOldestGrowingBodyAlwaysGrows) {
    // Large shares may hold 1750; the largest body is 1000.
    BodyRoom room(2000, 1000);
    auto oldest = room.try_take(Ask::first_of_chunked(100));
    auto younger = room.try_take(Ask::first_of_chunked(100));
    ASSERT_TRUE(oldest && younger);
    // They take turns, as bodies arriving together do.
    std::optional<BodyRoom::Ticket> younger_waits;
    Granted younger_more;
    while (oldest->bytes() < 1000) {
        auto more = room.try_take(Ask::more_for(*oldest, 100));
        ASSERT_TRUE(more) << "the oldest was refused at " << oldest->bytes();
        oldest->absorb(std::move(*more));
        if (younger_waits) continue;
        if (auto more = room.try_take(Ask::more_for(*younger, 100)))
            younger->absorb(std::move(*more));
        else
            younger_waits = room.wait(Ask::more_for(*younger, 100), younger_more.to_me());
    }
    ASSERT_TRUE(younger_waits);
    EXPECT_EQ(younger->bytes(), 700u) << "the younger left the oldest too little";
    // A large body not yet begun waits behind the growing one.
    Granted later;
    room.wait({500, Size::Large}, later.to_me());

    oldest->stop_growing(1000);  // read whole, held until it is answered
    EXPECT_FALSE(younger_more.held) << "grew past the room";
    oldest.reset();
    ASSERT_TRUE(younger_more.held) << "the younger did not go on once the oldest was done";
    younger->absorb(std::move(*younger_more.held));
    auto more = room.try_take(Ask::more_for(*younger, 200));
    ASSERT_TRUE(more) << "now the oldest, it may grow to the largest body";
    younger->absorb(std::move(*more));
    EXPECT_TRUE(later.held);
}

// The share each read asks for, the most it may bring, and what the body
// must still bring (a chunked one: the room it holds ahead), as the request
// holds more.
TEST(PlanNextRead, TakesRoomForWhatArrivesAndReadsNoFurther) {
    constexpr std::size_t kFree = NextRead::kFree;
    constexpr std::size_t kMax = 1024 * 1024;
    const BodyShape known{false, 300'000, kMax}, chunked{true, 0, kMax};
    struct Case {
        const char* what;
        BodyShape body;
        std::size_t holding, held;
        NextRead next;
    };
    const std::vector<Case> cases{
        {"known, first bytes", known, 100, 0, {0, kFree - 100, 300'000 - 100}},
        {"known, its first 4 KiB come",
         known,
         kFree,
         0,
         {300'000, NextRead::kAny, 300'000 - kFree}},
        {"known, room held", known, 200'000, 300'000, {0, NextRead::kAny, 100'000}},
        {"chunked, first bytes", chunked, 10, 0, {0, kFree - 10, 1}},
        {"chunked, its first 4 KiB come", chunked, kFree, 0, {2 * kFree, kFree, kFree}},
        {"chunked, more came with its head", chunked, 20'000, 0, {40'000, 20'000, 20'000}},
        {"chunked, room ahead", chunked, 30'000, 40'000, {0, 10'000, 10'000}},
        {"chunked, little room ahead", chunked, 38'000, 40'000, {36'000, 38'000, 38'000}},
        {"chunked, at the largest body", chunked, kMax - 100, kMax - 50, {50, 100, 100}},
        {"chunked, past the largest body", chunked, kMax, kMax, {0, NextRead::kAny, 1}},
    };
    for (const Case& c : cases) {
        const NextRead next = plan_next_read(c.body, c.holding, c.held);
        EXPECT_EQ(next.room, c.next.room) << c.what;
        EXPECT_EQ(next.most, c.next.most) << c.what;
        EXPECT_EQ(next.to_come, c.next.to_come) << c.what;
    }
}

using Clock = BodyPace::Clock;
using std::chrono::milliseconds;
constexpr std::uint64_t kMiB = 1024 * 1024;

// One read as the reader measured it: how long it took, what it brought,
// and whether bytes were already waiting as it began (its time the store's).
struct Read {
    milliseconds took;
    std::uint64_t bytes;
    bool found_waiting = false;
};

// A body as measured, from its head: what came with it, its wait for room,
// then its reads one after another, over a write's wait of 10 s.
struct Measured {
    bool length_known = true;
    std::uint64_t with_head = 0;
    milliseconds room_wait{0};
    std::vector<Read> reads;

    Clock::time_point head() const { return Clock::time_point{}; }
    BodyPace start() const {
        BodyPace pace(head(), milliseconds(10'000), length_known, with_head);
        if (room_wait.count() > 0) pace.waited_for_room();
        return pace;
    }
    BodyPace pace() const {
        BodyPace pace = start();
        for (const Read& read : reads) pace.read(read.took, read.bytes, read.found_waiting);
        return pace;
    }
    // When its last read ended.
    Clock::time_point end() const {
        Clock::time_point at = head() + room_wait;
        for (const Read& read : reads) at += read.took;
        return at;
    }
};

// `count` reads of `bytes` that each waited `took` for their client.
std::vector<Read> own_reads(std::size_t count, milliseconds took, std::uint64_t bytes) {
    return std::vector<Read>(count, Read{took, bytes});
}

// The reads of `bytes` sent at `per_second`, in reads of 64 KiB that each
// waited for their client.
std::vector<Read> at_pace(std::uint64_t bytes, double per_second) {
    constexpr std::uint64_t kRead = 64 * 1024;
    const auto took = milliseconds(static_cast<long>(1000.0 * kRead / per_second));
    std::vector<Read> reads = own_reads(bytes / kRead, took, kRead);
    if (bytes % kRead) reads.push_back({took, bytes % kRead});
    return reads;
}

// The reads of `parts`, one after another.
std::vector<Read> then(std::initializer_list<std::vector<Read>> parts) {
    std::vector<Read> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

double ms_from_head(Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - Clock::time_point{}).count();
}

// When the next read of a body, begun as its last ended, would be cut if
// nothing more came: on an idle store only once nothing came in its grace,
// or at its deadline; while another body waits for room once it has stalled
// or cannot finish at the pace it has shown, never within a second of its
// own time since it was given room, nor for time that was the store's.
TEST(BodyPace, CutsEarlyOnlyWhileAnotherBodyWaitsForRoom) {
    struct Case {
        const char* what;
        Measured body;
        std::uint64_t to_come;
        milliseconds idle, pressed;  // when it is cut, from the head
    };
    // 28 MB at once, then a byte every 0.8 s.
    const std::vector<Read> trickle_after_burst =
        then({{{milliseconds(100), 28'000'000, true}}, own_reads(2, milliseconds(800), 1)});
    const std::vector<Case> cases{
        {"nothing comes", {}, 100'000, milliseconds(1000), milliseconds(1000)},
        {"nothing comes, chunked",
         {false, 0, milliseconds(0), {}},
         4096,
         milliseconds(1000),
         milliseconds(1000)},
        // 5 KB in its first 10 ms, then a pause: it could come until the
        // deadline, but under pressure it gives way once two seconds of its
        // own time bring nothing.
        {"an 8 KB body pauses",
         {true, 0, milliseconds(0), {{milliseconds(10), 5000}}},
         3000,
         milliseconds(10'000),
         milliseconds(2010)},
        // 20 MB, its first 10 MB at once, then a pause: a pause of 1.5 s is
        // kept, one of two seconds is a stall.
        {"a pause after half of it",
         {true, 0, milliseconds(0), {{milliseconds(20), 10'000'000}}},
         10'000'000,
         milliseconds(10'000),
         milliseconds(2020)},
        // At 1.25 MiB/s, 28 MiB needs 22 s: its first two seconds show it.
        {"28 MiB at 1.25 MiB/s",
         {true, 0, milliseconds(0), at_pace(5 * kMiB / 2, 1.25 * kMiB)},
         28 * kMiB - 5 * kMiB / 2,
         milliseconds(10'000),
         milliseconds(2000)},
        // An 8 MB create at 0.5 MiB/s for its first second, then a pause:
        // the second of its own time after that shows it cannot finish.
        {"a slow start",
         {true, 0, milliseconds(0), {{milliseconds(1000), kMiB / 2}}},
         8'000'000 - kMiB / 2,
         milliseconds(10'000),
         milliseconds(2000)},
        // Its average since its head would bring its last 1.4 MB in no
        // time; two seconds of its own time after the burst brought two
        // bytes.
        {"28 MB at once, then a byte every 0.8 s",
         {true, 0, milliseconds(0), trickle_after_burst},
         1'360'126,
         milliseconds(10'000),
         milliseconds(2100)},
        {"chunked, 28 MB at once, then a byte every 0.8 s",
         {false, 0, milliseconds(0), trickle_after_burst},
         64 * 1024,
         milliseconds(10'000),
         milliseconds(2100)},
        // 7 MB of 30 sent, then nothing, while it waited 2 s for room: what
        // piled up is read in no time once it is given room, and a second
        // of its own time brings nothing new.
        {"piled up while it waited for room, then nothing",
         {true,
          4096,
          milliseconds(2000),
          {{milliseconds(5), 3'500'000, true}, {milliseconds(5), 3'500'000, true}}},
         22'995'904,
         milliseconds(10'000),
         milliseconds(3010)},
        {"full speed after a long wait for room, then a stall",
         {true, kMiB, milliseconds(8000), {{milliseconds(50), 10 * kMiB, true}}},
         10 * kMiB,
         milliseconds(10'000),
         milliseconds(9050)},
        {"a chunked body stalls",
         {false, 0, milliseconds(0), {{milliseconds(100), 7'000'000}}},
         64 * 1024,
         milliseconds(10'000),
         milliseconds(2100)},
        {"the deadline has passed",
         {true, kMiB, milliseconds(0), {{milliseconds(10'500), kMiB}}},
         kMiB,
         milliseconds(10'500),
         milliseconds(10'500)},
    };
    for (const Case& c : cases) {
        const BodyPace pace = c.body.pace();
        EXPECT_NEAR(ms_from_head(pace.cut_at(c.body.end(), c.to_come, false)),
                    static_cast<double>(c.idle.count()), 1.0)
            << c.what << ", on an idle store";
        EXPECT_NEAR(ms_from_head(pace.cut_at(c.body.end(), c.to_come, true)),
                    static_cast<double>(c.pressed.count()), 1.0)
            << c.what << ", while another body waits for room";
    }
}

// Honest uploads read while another body waits for room the whole time,
// read by read: each read that waits for its client is cut if its client's
// bytes come later than the rule allows. Bodies that keep coming, through
// pauses and after waits for room, are read whole.
TEST(BodyPace, ABodyThatKeepsComingKeepsItsRoom) {
    constexpr double kMB = 1e6;
    struct Case {
        const char* what;
        Measured body;
        std::uint64_t bytes;  // from the head on
    };
    // 20 MB: 10 MB at once, a pause, then the rest at once.
    const auto halves_around = [](int pause_ms) {
        return Measured{true,
                        0,
                        milliseconds(0),
                        {{milliseconds(20), 10'000'000},
                         {milliseconds(pause_ms), 0},
                         {milliseconds(20), 10'000'000}}};
    };
    const std::vector<Case> cases{
        {"16 MB at 2 MiB/s, a 0.3 s pause after 4 MB",
         {true, 0, milliseconds(0),
          then({at_pace(4'000'000, 2.0 * kMiB),
                {{milliseconds(300), 0}},
                at_pace(12'000'000, 2.0 * kMiB)})},
         16'000'000},
        {"20 MB at 3 MiB/s, a 0.5 s pause after 6 MB",
         {true, 0, milliseconds(0),
          then({at_pace(6'000'000, 3.0 * kMiB),
                {{milliseconds(500), 0}},
                at_pace(14'000'000, 3.0 * kMiB)})},
         20'000'000},
        {"20 MB, 10 MB at once, a 1.2 s pause, the rest at once", halves_around(1200), 20'000'000},
        {"20 MB, 10 MB at once, a 1.5 s pause, the rest at once", halves_around(1500), 20'000'000},
        // Given room after 2 s, 128 KiB waiting: it needs 2.5 MB/s and
        // sends 1.5 times that.
        {"1.5 times the pace it needs, given room after a 2 s wait with 128 KiB waiting",
         {true, 4096, milliseconds(2000),
          then({{{milliseconds(1), 128 * 1024, true}}, at_pace(20'000'000, 3.75 * kMB)})},
         4096 + 128 * 1024 + 20'000'000},
        // Given room after a second, the store reads 10 MB/s and its
        // client sends faster: nearly every read finds bytes waiting, and
        // the few that wait are short.
        {"sent faster than the store reads after a wait for room",
         {true, 4096, milliseconds(1000),
          [] {
              std::vector<Read> reads;
              for (int i = 0; i < 700; ++i)
                  reads.push_back(i % 10 == 9 ? Read{milliseconds(1), 100'000}
                                              : Read{milliseconds(10), 100'000, true});
              return reads;
          }()},
         4096 + 70'000'000},
        // 3 MB/s needed: a second of 4 MB/s, a second of 2 MB/s, and so on.
        {"uneven, 4 MB/s then 2 MB/s by turns",
         {true, 0, milliseconds(0),
          then({at_pace(4'000'000, 4 * kMB), at_pace(2'000'000, 2 * kMB),
                at_pace(4'000'000, 4 * kMB), at_pace(2'000'000, 2 * kMB),
                at_pace(4'000'000, 4 * kMB), at_pace(2'000'000, 2 * kMB),
                at_pace(4'000'000, 4 * kMB), at_pace(2'000'000, 2 * kMB)})},
         24'000'000},
    };
    for (const Case& c : cases) {
        BodyPace pace = c.body.start();
        Clock::time_point at = c.body.head() + c.body.room_wait;
        std::uint64_t to_come = c.bytes - c.body.with_head;
        for (const Read& read : c.body.reads) {
            if (!read.found_waiting) {
                const Clock::time_point cut = pace.cut_at(at, to_come, true);
                ASSERT_GE(cut, at + read.took) << c.what << ": cut at " << ms_from_head(cut)
                                               << " ms, " << to_come << " bytes before its end";
            }
            pace.read(read.took, read.bytes, read.found_waiting);
            at += read.took;
            to_come -= read.bytes;
        }
        EXPECT_EQ(to_come, 0u) << c.what;
        EXPECT_LT(at, c.body.head() + milliseconds(10'000)) << c.what;
    }
}

// Whom a cut body is told is to blame, from what was measured up to its cut
// (its last read, that brought nothing, included): the store when the rest,
// at the lower of its pace since it was given room and its recent one, needs
// no longer than the store's waits took, or when it was given room too late
// to show a pace and the store took most of its time; its client otherwise.
TEST(BodyPace, BlamesTheStoreOnlyWhenItsWaitsMadeTheDifference) {
    struct Case {
        const char* what;
        Measured body;
        std::uint64_t to_come;
        bool store;
    };
    const auto nothing_for = [](int ms) { return Read{milliseconds(ms), 0}; };
    const std::vector<Case> cases{
        {"nothing came", {true, 0, milliseconds(0), {nothing_for(1000)}}, 100'000, false},
        // 8 s waiting for room, then 2 MiB in 1 s: 4 MiB more needs 2 s.
        {"kept waiting for room",
         {true, 4096, milliseconds(8000), {{milliseconds(1000), 2 * kMiB}, nothing_for(500)}},
         4 * kMiB,
         true},
        {"full speed on a busy loop",
         {true, 4096, milliseconds(0), {{milliseconds(10'000), 30 * kMiB, true}}},
         kMiB,
         true},
        {"10 MB at once, then 100 KiB/s, cut at its deadline",
         {true, 0, milliseconds(0),
          then({{{milliseconds(40), 10'000'000, true}},
                own_reads(99, milliseconds(100), 10 * 1024)})},
         9'000'000,
         false},
        {"slow, cut under pressure",
         {true, 0, milliseconds(0), own_reads(30, milliseconds(100), 133'000)},
         16'000'000,
         false},
        {"slow after a short wait for room",
         {true, 4096, milliseconds(300), own_reads(30, milliseconds(100), 133'000)},
         16'000'000,
         false},
        // Its rest needs 5 s at its pace since it was given room, pause
        // included; it waited 8 s.
        {"caught in a pause after a long wait for room",
         {true, 4096, milliseconds(8000),
          then({{{milliseconds(5), 128 * 1024, true}},
                own_reads(10, milliseconds(50), 500'000),
                {nothing_for(1200)}})},
         15'000'000,
         true},
        // Given room half a second before its deadline: what piled up, and
        // nothing since, yet.
        {"given room just before its deadline",
         {true, 4096, milliseconds(9500), {{milliseconds(5), kMiB, true}, nothing_for(495)}},
         10 * kMiB,
         true},
        {"chunked, stalled under pressure after waiting for room",
         {false, 4096, milliseconds(6000), {{milliseconds(100), 7'000'000}, nothing_for(2000)}},
         64 * 1024,
         false},
        {"chunked, at its deadline after waiting for room",
         {false, 4096, milliseconds(8000), {{milliseconds(1500), 7'000'000}, nothing_for(500)}},
         64 * 1024,
         true},
        {"chunked, at its deadline, its client slow",
         {false, 4096, milliseconds(100), own_reads(98, milliseconds(100), 10'000)},
         64 * 1024,
         false},
        {"chunked, at its deadline on a busy loop, no wait for room",
         {false, 4096, milliseconds(0), {{milliseconds(9900), 1'000'000, true}}},
         64 * 1024,
         false},
        // What came at once, and what piled up while it waited, are not its
        // pace: two seconds of its own time brought two bytes, or nothing.
        {"28 MB at once, then a byte every 0.8 s, cut under pressure",
         {true, 0, milliseconds(0),
          then({{{milliseconds(100), 28'000'000, true}},
                own_reads(2, milliseconds(800), 1),
                {nothing_for(401)}})},
         1'360'126,
         false},
        {"piled up while it waited for room, then nothing, cut under pressure",
         {true,
          4096,
          milliseconds(2000),
          {{milliseconds(5), 3'500'000, true},
           {milliseconds(5), 3'500'000, true},
           nothing_for(1000)}},
         22'995'904,
         false},
        // 20 MB at 0.3 MiB/s: 2.7 MiB piled up over a 9 s wait for room,
        // then 0.3 MiB/s since: it would need 54 s more.
        {"0.3 MiB/s after a long wait for room, cut at its deadline",
         {true, 4096, milliseconds(9000),
          then({{{milliseconds(20), 2'831'155, true}}, own_reads(49, milliseconds(20), 6'291)})},
         20'000'000 - 4096 - 2'831'155 - 49 * 6'291,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.body.pace().store_to_blame(c.body.end(), c.to_come), c.store) << c.what;
}

}  // namespace
}  // namespace zorv::vadu
