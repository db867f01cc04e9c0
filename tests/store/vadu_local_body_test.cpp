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

// A body as measured so far, from its head: what came with it, its wait for
// room, then its reads one after another, over a write's wait of 10 s.
struct Measured {
    bool length_known = true;
    std::uint64_t with_head = 0;
    milliseconds room_wait{0};
    std::vector<Read> reads;

    BodyPace pace() const {
        const Clock::time_point head{};
        BodyPace pace(head, milliseconds(10'000), length_known, with_head);
        if (room_wait.count() > 0) pace.waited_for_room(head, head + room_wait);
        Clock::time_point at = head + room_wait;
        for (const Read& read : reads) {
            pace.read(at, read.took, read.bytes, read.found_waiting);
            at += read.took;
        }
        return pace;
    }
};

// `count` reads of `bytes` that each waited `took` for their client.
std::vector<Read> own_reads(std::size_t count, milliseconds took, std::uint64_t bytes) {
    return std::vector<Read>(count, Read{took, bytes});
}

// `first`, then `then`.
std::vector<Read> then(std::vector<Read> first, const std::vector<Read>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

double ms_from_head(Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - Clock::time_point{}).count();
}

// When a read would be cut, on an idle store and while another body waits
// for room: on an idle store only once nothing came in the grace, or at the
// deadline; under pressure as soon as what came over the last second could
// not bring the rest before the deadline (a chunked body: the room it holds
// ahead), never within the grace, nor just after a wait for room.
TEST(BodyPace, CutsEarlyOnlyWhileAnotherBodyWaitsForRoom) {
    struct Case {
        const char* what;
        Measured body;
        milliseconds begun;  // the next read, from the head
        std::uint64_t to_come;
        milliseconds idle, pressed;  // when it is cut, from the head
    };
    // 28 MB at once, then a byte every 0.8 s.
    const std::vector<Read> trickle_after_burst =
        then({{milliseconds(100), 28'000'000, true}}, own_reads(2, milliseconds(800), 1));
    const std::vector<Case> cases{
        {"nothing comes", {}, milliseconds(0), 100'000, milliseconds(1000), milliseconds(1000)},
        {"nothing comes, chunked",
         {false, 0, milliseconds(0), {}},
         milliseconds(0),
         4096,
         milliseconds(1000),
         milliseconds(1000)},
        // 5 KB in the first 10 ms, then a pause: it could come until the
        // deadline, but under pressure it gives way once a second of its
        // pause brought too little for its last 3 KB.
        {"an 8 KB body pauses",
         {true, 0, milliseconds(0), {{milliseconds(10), 5000}}},
         milliseconds(10),
         3000,
         milliseconds(10'000),
         milliseconds(1009)},
        // An 8 MB create at 0.5 MiB/s for its first second: at that rate
        // it needs 16 s, though its client would send the rest at once.
        {"a slow start",
         {true, 0, milliseconds(0), {{milliseconds(1000), kMiB / 2}}},
         milliseconds(1000),
         8'000'000 - kMiB / 2,
         milliseconds(10'000),
         milliseconds(1000)},
        // 20 MB, its first 10 MB at once, then a pause: under pressure it
        // gives way as that burst leaves its last second.
        {"a pause after half of it",
         {true, 0, milliseconds(0), {{milliseconds(20), 10'000'000}}},
         milliseconds(20),
         10'000'000,
         milliseconds(10'000),
         milliseconds(1018)},
        {"28 MiB at 1.25 MiB/s",
         {true, 0, milliseconds(0), {{milliseconds(1000), 5 * kMiB / 4}}},
         milliseconds(1000),
         28 * kMiB - 5 * kMiB / 4,
         milliseconds(10'000),
         milliseconds(1000)},
        // What it read at once had piled up over its 8 s wait: at that pace
        // 10 MiB more cannot come in the 1.75 s left once its client has
        // had kResume to go on.
        {"full speed after a long wait for room, then a stall",
         {true, kMiB, milliseconds(8000), {{milliseconds(50), 10 * kMiB, true}}},
         milliseconds(8050),
         10 * kMiB,
         milliseconds(10'000),
         milliseconds(8250)},
        // Its average since its head would bring its last 1.4 MB in no
        // time; the last second brought two bytes.
        {"28 MB at once, then a byte every 0.8 s",
         {true, 0, milliseconds(0), trickle_after_burst},
         milliseconds(1700),
         1'360'126,
         milliseconds(10'000),
         milliseconds(1700)},
        {"chunked, 28 MB at once, then a byte every 0.8 s",
         {false, 0, milliseconds(0), trickle_after_burst},
         milliseconds(1700),
         64 * 1024,
         milliseconds(10'000),
         milliseconds(1700)},
        // 7 MB of 30 sent, then nothing, while it waited 2 s for room: read
        // in no time once granted, it came over those 2 s, too slowly for
        // the 23 MB left.
        {"piled up while it waited for room, then nothing",
         {true,
          4096,
          milliseconds(2000),
          {{milliseconds(5), 3'500'000, true}, {milliseconds(5), 3'500'000, true}}},
         milliseconds(2010),
         22'995'904,
         milliseconds(10'000),
         milliseconds(2250)},
        {"a chunked body stalls",
         {false, 0, milliseconds(0), {{milliseconds(100), 7'000'000}}},
         milliseconds(2000),
         64 * 1024,
         milliseconds(10'000),
         milliseconds(2000)},
        {"a chunked body stalls near its deadline",
         {false, 0, milliseconds(0), {{milliseconds(100), 7'000'000}}},
         milliseconds(9500),
         64 * 1024,
         milliseconds(10'000),
         milliseconds(9500)},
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
// only when its own waits (for room, for its loop) are at least what the
// rest needs at the pace of its last second; the time its client spent
// sending is the client's.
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
        // What came at once, and what piled up while it waited, are not its
        // pace: the second before its cut brought two bytes, or nothing.
        {"28 MB at once, then a byte every 0.8 s, cut under pressure",
         {true, 0, milliseconds(0),
          then({{milliseconds(100), 28'000'000, true}}, own_reads(2, milliseconds(800), 1))},
         milliseconds(1700),
         1'360'126,
         false},
        {"piled up while it waited for room, then nothing, cut under pressure",
         {true,
          4096,
          milliseconds(2000),
          {{milliseconds(5), 3'500'000, true}, {milliseconds(5), 3'500'000, true}}},
         milliseconds(2250),
         22'995'904,
         false},
        // 20 MB at 0.3 MiB/s: 2.7 MiB piled up over a 9 s wait for room,
        // then 0.3 MiB in its last second; it would need 54 s more.
        {"0.3 MiB/s after a long wait for room, cut at its deadline",
         {true, 4096, milliseconds(9000),
          then({{milliseconds(20), 2'831'155, true}}, own_reads(49, milliseconds(20), 6'291))},
         milliseconds(10'000),
         20'000'000 - 4096 - 2'831'155 - 49 * 6'291,
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.body.pace().store_to_blame(Clock::time_point{} + c.cut, c.to_come), c.store)
            << c.what;
    }
}

}  // namespace
}  // namespace zorv::vadu
