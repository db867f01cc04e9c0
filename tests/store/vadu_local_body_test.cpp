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

// When a read would be cut, for bodies as they come: only once, after the
// grace, the body could no longer come in time at the rate it kept while
// it was read; the store's own waits are not the body's.
TEST(BodyPace, CutsOnlyABodyThatCanNoLongerComeInTime) {
    const Clock::time_point head{};
    const milliseconds wait{10'000};
    struct Read {
        milliseconds took;
        std::uint64_t bytes;
    };
    struct Case {
        const char* what;
        std::uint64_t with_head;
        std::vector<Read> reads;
        milliseconds begun;  // the next read, from the head
        std::uint64_t to_come;
        milliseconds cut;  // from the head
    };
    const std::vector<Case> cases{
        {"nothing comes", 0, {}, milliseconds(0), 100'000, milliseconds(1000)},
        {"nothing comes after a wait for room",
         0,
         {},
         milliseconds(3000),
         100'000,
         milliseconds(4000)},
        // 5 KB in the first 10 ms, then a pause: the last 3 KB could come
        // until 6.2 s into the pause.
        {"an 8 KB body pauses",
         0,
         {{milliseconds(10), 5000}},
         milliseconds(10),
         3000,
         milliseconds(6250)},
        // 1.25 MiB a second needs 22.4 s for 28 MiB: cut once the grace is over.
        {"28 MiB at 1.25 MiB/s",
         0,
         {{milliseconds(1000), 5 * kMiB / 4}},
         milliseconds(1000),
         28 * kMiB - 5 * kMiB / 4,
         milliseconds(1000)},
        // 100 MB at 8 MB/s needs 12.5 s: past the write's wait.
        {"100 MB at 8 MB/s",
         0,
         {{milliseconds(1000), 8'000'000}},
         milliseconds(1000),
         92'000'000,
         milliseconds(1000)},
        // Read at full speed after the store kept it 8 s for room: cut only
        // if it then stalls for about a second.
        {"fast after a long wait for room",
         kMiB,
         {{milliseconds(50), 10 * kMiB}},
         milliseconds(8050),
         10 * kMiB,
         milliseconds(9048)},
        {"the deadline has passed",
         kMiB,
         {{milliseconds(50), kMiB}},
         milliseconds(10'500),
         kMiB,
         milliseconds(10'500)},
    };
    for (const Case& c : cases) {
        BodyPace pace(head, wait, c.with_head);
        for (const Read& read : c.reads) pace.read(read.took, read.bytes);
        const auto cut = pace.cut_at(head + c.begun, c.to_come);
        const double cut_ms = std::chrono::duration<double, std::milli>(cut - head).count();
        EXPECT_NEAR(cut_ms, static_cast<double>(c.cut.count()), 1.0) << c.what;
    }
}

// A body cut because the store kept it waiting, when it would have come in
// time at its rate without that wait, is the store's doing.
TEST(BodyPace, ABodyTheStoreKeptWaitingIsNotBlamed) {
    const Clock::time_point head{};
    const milliseconds wait{10'000};
    BodyPace kept_waiting(head, wait, 4096);
    kept_waiting.read(milliseconds(1000), 2 * kMiB);
    // 8 s waiting for room, then 1 s of reads: 4 MiB more needs 2 s.
    EXPECT_TRUE(kept_waiting.store_to_blame(head + milliseconds(9500), 4 * kMiB));

    BodyPace slow(head, wait, 4096);
    slow.read(milliseconds(1000), kMiB / 4);
    EXPECT_FALSE(slow.store_to_blame(head + milliseconds(1000), 4 * kMiB));
    EXPECT_FALSE(slow.store_to_blame(head + milliseconds(9000), 4 * kMiB));
    BodyPace nothing(head, wait);
    EXPECT_FALSE(nothing.store_to_blame(head + milliseconds(9000), 1));
}

}  // namespace
}  // namespace zorv::vadu
