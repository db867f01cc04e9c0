// The local record store's parts for holding large request bodies, each on
// its own: the room for the bodies held in memory at once (BodyRoom) and the
// files bodies come to, within their bound on disk (BodyFiles).

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "support/child_process.hpp"
#include "vadu_local/body_files.hpp"
#include "vadu_local/body_room.hpp"
#include "vadu_local/request_checks.hpp"

namespace zorv::vadu {
namespace {

// A share granted to a waiter, once it is.
struct Granted {
    std::optional<BodyRoom::Held> held;
    BodyRoom::Granted to_me() {
        return [this](BodyRoom::Held share) { held = std::move(share); };
    }
};

constexpr std::size_t kMiB = 1024 * 1024;

// A waiter that leaves the queue (its wait passed, its client left) lets
// those behind it go when they now fit, and leaves nothing behind that
// would refuse a later share; ordinary bodies and large ones alike.
TEST(BodyRoom, AWaiterThatLeavesTheQueueLetsThoseBehindItGo) {
    for (std::size_t unit : {std::size_t{1}, kMiB}) {
        SCOPED_TRACE(unit == 1 ? "short" : "large");
        BodyRoom room(1000 * unit, 875 * unit);
        auto first = room.try_take(600 * unit);
        ASSERT_TRUE(first);
        Granted large, small;
        const auto large_ticket = room.wait(500 * unit, large.to_me());
        room.wait(100 * unit, small.to_me());
        EXPECT_FALSE(large.held || small.held);

        EXPECT_TRUE(room.cancel(large_ticket));
        EXPECT_TRUE(small.held) << "the waiter behind the one that left was not woken";
        EXPECT_TRUE(room.try_take(100 * unit)) << "refused for a waiter no longer there";
        EXPECT_FALSE(room.cancel(large_ticket));
    }
}

// Large shares never use the eighth kept for ordinary writes, which wait
// apart and go first; every share given back, the room is whole again.
TEST(BodyRoom, OrdinaryWritesKeepTheirReserveAndEveryShareComesBack) {
    BodyRoom room(16 * kMiB, 14 * kMiB);
    constexpr std::size_t kOrdinary = RequestChecks::kShortCheckBytes;
    {
        auto large = room.try_take(14 * kMiB);
        ASSERT_TRUE(large);
        Granted waiting_large;
        room.wait(kMiB, waiting_large.to_me());
        std::vector<BodyRoom::Held> ordinary;
        for (int i = 0; i < 8; ++i) {
            auto share = room.try_take(kOrdinary);
            ASSERT_TRUE(share) << "ordinary write " << i << " waited behind a large body";
            ordinary.push_back(std::move(*share));
        }
        EXPECT_FALSE(room.try_take(kOrdinary)) << "past the whole room";
        EXPECT_FALSE(waiting_large.held) << "a large share used the reserve";
        BodyRoom::Held moved = std::move(*large);
        moved = std::move(ordinary[0]);  // gives back the large share
        EXPECT_TRUE(waiting_large.held);
    }
    EXPECT_TRUE(room.try_take(14 * kMiB)) << "a share was never given back";
}

// A body's file: what it is given is read back whole, with the padding a
// parser may read past its end; a write past the bound on disk is refused,
// nothing of it counted, and the bound frees as a file goes. No file is
// ever seen in its folder.
TEST(BodyFiles, KeepBodiesWithinTheirBoundAndLeaveNoFileBehind) {
    const auto folder = testing::make_temp_dir("vbf");
    {
        BodyFiles files(folder, 1000);
        auto first = files.create();
        auto second = files.create();
        ASSERT_TRUE(first && second) << (first ? second.error() : first.error());
        std::string error;
        using Written = BodyFiles::File::Written;
        EXPECT_EQ((*first)->append(std::string(600, 'a'), error), Written::Done) << error;
        EXPECT_EQ((*first)->append("bc", error), Written::Done) << error;
        EXPECT_EQ((*second)->append(std::string(399, 'x'), error), Written::PastTheBound);
        EXPECT_EQ((*second)->append(std::string(398, 'x'), error), Written::Done) << error;
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a body's file has a name";

        auto read = (*first)->read_back();
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, std::string(600, 'a') + "bc");
        EXPECT_GE(read->capacity(), read->size() + BodyFiles::kReadPadding);
        first->reset();
        EXPECT_EQ((*second)->append(std::string(602, 'y'), error), Written::Done)
            << "the bytes of a file gone still count";
        EXPECT_EQ((*second)->size(), 1000u);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zorv::vadu
