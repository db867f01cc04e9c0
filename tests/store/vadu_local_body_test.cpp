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
// must still bring, as the request holds more.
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
        {"chunked, its first 4 KiB come", chunked, kFree, 0, {2 * kFree, kFree, 1}},
        {"chunked, more came with its head", chunked, 20'000, 0, {40'000, 20'000, 1}},
        {"chunked, room ahead", chunked, 30'000, 40'000, {0, 10'000, 1}},
        {"chunked, little room ahead", chunked, 38'000, 40'000, {36'000, 38'000, 1}},
        {"chunked, at the largest body", chunked, kMax - 100, kMax - 50, {50, 100, 1}},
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

// A body as measured so far: what came with its head, its waits for room
// and its reads, in order, over a write's wait of 10 s.
struct Measured {
    bool length_known = true;
    std::uint64_t with_head = 0;
    milliseconds room_wait{0};
    std::vector<Read> reads;

    BodyPace pace() const {
        BodyPace pace(Clock::time_point{}, milliseconds(10'000), length_known, with_head);
        if (room_wait.count() > 0) pace.waited_for_room(room_wait);
        for (const Read& read : reads) pace.read(read.took, read.bytes, read.found_waiting);
        return pace;
    }
};

double ms_from_head(Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - Clock::time_point{}).count();
}

// When a read would be cut, on an idle store and while another body waits
// for room: on an idle store only once nothing came in the grace, or at the
// deadline; under pressure as soon as the body cannot come in time at its
// rate in its own time (a chunked one: once a read has waited a grace).
TEST(BodyPace, CutsEarlyOnlyWhileAnotherBodyWaitsForRoom) {
    struct Case {
        const char* what;
        Measured body;
        milliseconds begun;  // the next read, from the head
        std::uint64_t to_come;
        milliseconds idle, pressed;  // when it is cut, from the head
    };
    const std::vector<Case> cases{
        {"nothing comes", {}, milliseconds(0), 100'000, milliseconds(1000), milliseconds(1000)},
        {"nothing comes, chunked",
         {false, 0, milliseconds(0), {}},
         milliseconds(0),
         4096,
         milliseconds(1000),
         milliseconds(1000)},
        // 5 KB in the first 10 ms, then a pause: the last 3 KB could come
        // until 6.2 s into the pause.
        {"an 8 KB body pauses",
         {true, 0, milliseconds(0), {{milliseconds(10), 5000}}},
         milliseconds(10),
         3000,
         milliseconds(10'000),
         milliseconds(6250)},
        // An 8 MB create at 0.5 MiB/s for its first second: at that rate
        // it needs 16 s, though its client would send the rest at once.
        {"a slow start",
         {true, 0, milliseconds(0), {{milliseconds(1000), kMiB / 2}}},
         milliseconds(1000),
         8'000'000 - kMiB / 2,
         milliseconds(10'000),
         milliseconds(1000)},
        // 20 MB, its first 10 MB at once, then a pause: at its rate the
        // rest needs as long as it has been read, half of what is left.
        {"a pause after half of it",
         {true, 0, milliseconds(0), {{milliseconds(20), 10'000'000}}},
         milliseconds(20),
         10'000'000,
         milliseconds(10'000),
         milliseconds(5000)},
        {"28 MiB at 1.25 MiB/s",
         {true, 0, milliseconds(0), {{milliseconds(1000), 5 * kMiB / 4}}},
         milliseconds(1000),
         28 * kMiB - 5 * kMiB / 4,
         milliseconds(10'000),
         milliseconds(1000)},
        // Its bytes were there whenever it was read: the stall is its only
        // time of its own, and 10 MiB more needs 10/11 of it.
        {"full speed after a long wait for room, then a stall",
         {true, kMiB, milliseconds(8000), {{milliseconds(50), 10 * kMiB, true}}},
         milliseconds(8050),
         10 * kMiB,
         milliseconds(10'000),
         milliseconds(9071)},
        {"a chunked body stalls",
         {false, 0, milliseconds(0), {{milliseconds(100), 7'000'000}}},
         milliseconds(2000),
         64 * 1024,
         milliseconds(10'000),
         milliseconds(3000)},
        {"a chunked body stalls near its deadline",
         {false, 0, milliseconds(0), {{milliseconds(100), 7'000'000}}},
         milliseconds(9500),
         64 * 1024,
         milliseconds(10'000),
         milliseconds(10'000)},
        {"the deadline has passed",
         {true, kMiB, milliseconds(0), {{milliseconds(50), kMiB}}},
         milliseconds(10'500),
         kMiB,
         milliseconds(10'500),
         milliseconds(10'500)},
    };
    for (const Case& c : cases) {
        const BodyPace pace = c.body.pace();
        const auto begun = Clock::time_point{} + c.begun;
        EXPECT_NEAR(ms_from_head(pace.cut_at(begun, c.to_come, false)),
                    static_cast<double>(c.idle.count()), 1.0)
            << c.what << ", on an idle store";
        EXPECT_NEAR(ms_from_head(pace.cut_at(begun, c.to_come, true)),
                    static_cast<double>(c.pressed.count()), 1.0)
            << c.what << ", while another body waits for room";
    }
}

// Whom a cut body is told is to blame, from the waits measured: the store
// only when its own waits (for room, for its loop) are what kept the body
// from coming in time; the time its client spent sending is the client's.
TEST(BodyPace, BlamesTheStoreOnlyForItsOwnWaits) {
    struct Case {
        const char* what;
        Measured body;
        milliseconds cut;  // from the head
        std::uint64_t to_come;
        bool store;
    };
    const std::vector<Case> cases{
        {"nothing came", {true, 0, milliseconds(0), {}}, milliseconds(1000), 100'000, false},
        // 8 s waiting for room, then 2 MiB in 1 s: 4 MiB more needs 2 s.
        {"kept waiting for room",
         {true, 4096, milliseconds(8000), {{milliseconds(1000), 2 * kMiB}}},
         milliseconds(9500),
         4 * kMiB,
         true},
        {"full speed on a busy loop",
         {true, 4096, milliseconds(0), {{milliseconds(9900), 30 * kMiB, true}}},
         milliseconds(10'000),
         kMiB,
         true},
        {"10 MB at once, then 100 KiB/s, cut at its deadline",
         {true,
          0,
          milliseconds(0),
          {{milliseconds(40), 10'000'000, true}, {milliseconds(9900), 990 * 1024}}},
         milliseconds(10'000),
         9'000'000,
         false},
        // Cut under pressure where its rate just fails: the time outside
        // its reads (parsing, its loop's turns) is no wait that kept it.
        {"slow, cut under pressure",
         {true, 0, milliseconds(0), {{milliseconds(3000), 4'000'000}}},
         milliseconds(3300),
         16'000'000,
         false},
        {"slow after a short wait for room",
         {true, 4096, milliseconds(300), {{milliseconds(3000), 4'000'000}}},
         milliseconds(3300),
         16'000'000,
         false},
        {"chunked, stalled under pressure after waiting for room",
         {false, 4096, milliseconds(6000), {{milliseconds(100), 7'000'000}}},
         milliseconds(7500),
         64 * 1024,
         false},
        {"chunked, at its deadline after waiting for room",
         {false, 4096, milliseconds(8000), {{milliseconds(1500), 7'000'000}}},
         milliseconds(10'000),
         64 * 1024,
         true},
        {"chunked, at its deadline, its client slow",
         {false, 4096, milliseconds(100), {{milliseconds(9800), 1'000'000}}},
         milliseconds(10'000),
         64 * 1024,
         false},
        {"chunked, at its deadline on a busy loop, no wait for room",
         {false, 4096, milliseconds(0), {{milliseconds(9900), 1'000'000, true}}},
         milliseconds(10'000),
         64 * 1024,
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.body.pace().store_to_blame(Clock::time_point{} + c.cut, c.to_come), c.store)
            << c.what;
    }
}

}  // namespace
}  // namespace zorv::vadu
