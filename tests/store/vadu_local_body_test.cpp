// The local record store's parts for holding large request bodies, each on
// its own: the room for the bodies held in memory at once (BodyRoom), the
// free space the disks keep for the bodies taken (DiskReserve) and for the
// writes that claim none (WriteRoom), the files bodies come to within their
// bound on disk (BodyFiles), and the descriptors they and the database's
// readers take (Descriptors).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_files.hpp"
#include "vadu_local/db/record_db.hpp"
#include "vadu_local/disk/descriptors.hpp"
#include "vadu_local/disk/disk_reserve.hpp"
#include "vadu_local/http/body_files.hpp"
#include "vadu_local/http/body_room.hpp"
#include "vadu_local/http/incoming_body.hpp"
#include "vadu_local/work/rpc_dispatch.hpp"
#include "vadu_local/work/write_room.hpp"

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
    constexpr std::size_t kOrdinary = kShortCheckBytes;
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

// A store's descriptors with plenty left, and its log.
struct FilesAround {
    Descriptors descriptors{1 << 20, 0};
    LogThrottle log;
};

// Disks that never run short.
std::unique_ptr<DiskReserve> roomy_disks(const std::filesystem::path& folder) {
    return DiskReserve::with_reader({folder, folder}, [](const std::filesystem::path&) {
        return std::optional<DiskState>(DiskState{std::uint64_t{1} << 50, 1});
    });
}

std::string refusal_text(const std::optional<BodyRefusal>& refusal) {
    return refusal ? refusal->cause : "none";
}

// Disks as a test sets them: each folder's free space and identity, read
// through the reserve's seam; a folder not set cannot be read. The readings
// are counted, and a test may act while one is under way, its answer taken.
class FakeDisks {
  public:
    void set(const std::filesystem::path& folder, std::uint64_t free, std::uint64_t id) {
        std::lock_guard lock(mutex_);
        disks_[folder] = DiskState{free, id};
    }
    // Takes `bytes` of the folder's disk, as a write to it would (gives
    // them back when negative, as a file removed does).
    void take(const std::filesystem::path& folder, std::int64_t bytes) {
        std::lock_guard lock(mutex_);
        disks_.at(folder).free -= bytes;
    }
    // `act` runs once, in the next reading, after it read the disk.
    void while_reading(std::function<void()> act) {
        std::lock_guard lock(mutex_);
        while_reading_ = std::move(act);
    }
    int readings() {
        std::lock_guard lock(mutex_);
        return readings_;
    }
    DiskReserve::DiskReader reader() {
        return [this](const std::filesystem::path& folder) -> std::optional<DiskState> {
            std::optional<DiskState> read;
            std::function<void()> act;
            {
                std::lock_guard lock(mutex_);
                ++readings_;
                if (auto it = disks_.find(folder); it != disks_.end()) read = it->second;
                act = std::exchange(while_reading_, {});
            }
            if (act) act();
            return read;
        };
    }

  private:
    std::mutex mutex_;
    std::map<std::filesystem::path, DiskState> disks_;
    std::function<void()> while_reading_;
    int readings_ = 0;
};

// What the database's disk keeps from the claims while the log copier has
// said nothing: the most the log may add, and the small writes' room.
constexpr std::uint64_t kKept = DiskReserve::kMostLogRoom + DiskReserve::kKeptForSmallWrites;
// One copy of the record a 10 MiB body carries.
constexpr std::uint64_t kRecord = DiskReserve::record_bytes(10 * kMiB);

// What each disk keeps, on one disk and on two: a claim is taken only when
// each disk's free space covers every claim on it (the rest of each body on
// the bodies' disk, its record twice on the database's) and the disk's
// keep; a refusal names the disk and its numbers.
TEST(DiskReserve, EachDiskKeepsItsClaimsAndItsFloor) {
    const std::filesystem::path bodies = "/bodies";
    const std::filesystem::path database = "/database";
    struct Case {
        const char* name;
        bool one_disk;
        std::uint64_t body_floor, database_floor;
        std::uint64_t body_free, database_free;
        // Claims of these sizes, in turn: the first refused, or none.
        std::vector<std::uint64_t> claims;
        std::optional<std::size_t> first_refused;
        std::filesystem::path short_folder{};
        std::uint64_t short_kept = 0;
    };
    const std::vector<Case> cases = {
        // A body, its record twice, the log's room and the larger floor:
        // two fit in 66 MiB more than that room.
        {"one disk",
         true,
         2 * kMiB,
         1 * kMiB,
         kKept + 66 * kMiB,
         kKept + 66 * kMiB,
         {10 * kMiB, 10 * kMiB, 10 * kMiB},
         2,
         database,
         30 * kMiB + 6 * kRecord + kKept + 2 * kMiB},
        {"one disk, room for all",
         true,
         0,
         0,
         kKept + 96 * kMiB,
         kKept + 96 * kMiB,
         {10 * kMiB, 10 * kMiB, 10 * kMiB},
         std::nullopt},
        // Bodies' disk: their rest and its floor; 25 MiB takes two of 10.
        {"the bodies' disk short",
         false,
         5 * kMiB,
         0,
         25 * kMiB,
         1024 * kMiB,
         {10 * kMiB, 10 * kMiB, 10 * kMiB},
         2,
         bodies,
         35 * kMiB},
        // Database's disk: the records twice, the log's room and its floor.
        {"the database's disk short",
         false,
         0,
         10 * kMiB,
         1024 * kMiB,
         kKept + 56 * kMiB,
         {10 * kMiB, 10 * kMiB, 10 * kMiB},
         2,
         database,
         6 * kRecord + kKept + 10 * kMiB},
        // Each disk's floor is its own: the body floor is not kept on the
        // database's disk.
        {"a floor on the other disk",
         false,
         500 * kMiB,
         0,
         1024 * kMiB,
         kKept + 26 * kMiB,
         {10 * kMiB},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisks disks;
        disks.set(bodies, c.body_free, 1);
        disks.set(database, c.database_free, c.one_disk ? 1 : 2);
        if (c.one_disk) disks.set(bodies, c.database_free, 1);
        auto reserve = DiskReserve::with_reader({bodies, database, c.body_floor, c.database_floor},
                                                disks.reader());
        EXPECT_EQ(reserve->one_disk(), c.one_disk);
        std::vector<DiskReserve::Claim> held;
        for (std::size_t i = 0; i < c.claims.size(); ++i) {
            auto claim = reserve->claim(c.claims[i]);
            if (c.first_refused == i) {
                ASSERT_FALSE(claim) << "claim " << i << " was let in";
                EXPECT_EQ(claim.error().folder, c.short_folder);
                EXPECT_EQ(claim.error().kept, c.short_kept);
                const auto words = disk_short(claim.error());
                EXPECT_EQ(words.cause,
                          fmt::format("too little free disk space for the request's body: {} "
                                      "bytes are free, and {} are kept for {}",
                                      claim.error().free, c.short_kept, claim.error().kept_for));
                break;
            }
            ASSERT_TRUE(claim) << "claim " << i << ": " << claim.error().kept;
            held.push_back(std::move(*claim));
        }
        // Every claim given back, the first fits again.
        held.clear();
        if (c.first_refused) {
            EXPECT_TRUE(reserve->claim(c.claims[0]));
        }
    }
}

// A claim follows its body: taken at the head, it passes to the body's
// file, shrinks as the bytes reach the disk (the disk's free space then
// shows them), keeps only the database's copy once its record is in the
// log, and frees the disk for others only when it goes. A body with no
// length claims as it grows and is refused once the disk cannot keep it.
TEST(DiskReserve, AClaimFollowsItsBodyUntilItsRecordIsInTheDatabase) {
    const auto folder = testing::make_temp_dir("vdr");
    {
        FakeDisks disks;
        disks.set(folder, kKept + 36 * kMiB, 7);
        auto reserve = DiskReserve::with_reader({folder, folder}, disks.reader());
        FilesAround around;
        BodyFiles files({folder, std::size_t{1} << 30}, around.descriptors, *reserve, around.log);

        // About 30 MiB claimed of 36 beside the log's room; a probe of 6 MiB
        // claims about 18.
        auto claim = files.admit(10 * kMiB);
        ASSERT_TRUE(claim) << claim.error().cause;
        constexpr std::size_t kProbe = 6 * kMiB;
        EXPECT_FALSE(files.admit(kProbe)) << "a claim held at the head was not counted";
        auto file = files.create(std::move(*claim));
        ASSERT_TRUE(file) << file.error().cause;
        const std::string piece(kMiB, 'b');
        for (int i = 0; i < 10; ++i) {
            ASSERT_FALSE((*file)->append(piece));
            disks.take(folder, kMiB);
        }
        EXPECT_FALSE(files.admit(kProbe)) << "the body's record is still to be written";
        DiskReserve::Claim write = (*file)->take_claim();
        file->reset();
        disks.take(folder, -std::int64_t{10 * kMiB});  // its file is gone
        EXPECT_EQ(write.to_come(), 0u);
        EXPECT_EQ(write.on_database_disk(), 2 * kRecord);
        EXPECT_FALSE(files.admit(kProbe)) << "a write's claim was lost with its file";

        write.record_in_log();
        disks.take(folder, 10 * kMiB);
        EXPECT_EQ(write.on_database_disk(), kRecord);
        EXPECT_FALSE(files.admit(kProbe));
        write = {};
        EXPECT_TRUE(files.admit(kProbe)) << "a claim given back still counts";

        auto growing = files.create();
        ASSERT_TRUE(growing);
        std::optional<BodyRefusal> refused;
        while (!refused && (*growing)->size() < 40 * kMiB) {
            refused = (*growing)->append(piece);
            if (!refused) disks.take(folder, kMiB);
        }
        ASSERT_TRUE(refused) << "a body without a length grew past the free space kept";
        EXPECT_EQ(refused->kind, BodyRefusal::Kind::DiskKept);
        EXPECT_GE((*growing)->size(), 6 * kMiB) << "refused long before the disk was short";
    }
    std::filesystem::remove_all(folder);
}

// Claims taken at once on many threads never admit more than the free
// space measured covers, and all given back leave nothing held.
TEST(DiskReserve, ClaimsAtOnceNeverPassTheFreeSpace) {
    FakeDisks disks;
    disks.set("/one", kKept + 96 * kMiB, 1);
    auto reserve = DiskReserve::with_reader({"/one", "/one"}, disks.reader());
    constexpr std::uint64_t kBody = kMiB;
    const std::uint64_t fit = 96 * kMiB / (kBody + 2 * DiskReserve::record_bytes(kBody));
    std::mutex mutex;
    std::vector<DiskReserve::Claim> held;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                auto claim = reserve->claim(kBody);
                if (!claim) continue;
                std::lock_guard lock(mutex);
                held.push_back(std::move(*claim));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(held.size(), fit);
    held.clear();
    EXPECT_TRUE(reserve->claim(fit * kBody));
}

// Claims leave the writes that claim nothing their room: a stream of small
// claims is taken until the disk would keep less than kKeptForSmallWrites
// beside them, which a small write may still take.
TEST(DiskReserve, ClaimsLeaveTheSmallWritesTheirRoom) {
    FakeDisks disks;
    auto reserve = DiskReserve::with_reader({"/db", "/db"}, disks.reader());
    disks.set("/db", DiskReserve::kMostLogRoom + DiskReserve::kKeptForSmallWrites + 8 * kMiB, 1);
    std::vector<DiskReserve::Claim> claims;
    while (auto claim = reserve->claim(20'000)) claims.push_back(std::move(*claim));
    EXPECT_GE(claims.size(), 100u) << "the claims took no room: nothing was measured";
    const auto room = reserve->database_room();
    ASSERT_TRUE(room);
    EXPECT_GE(room->free, room->kept + DiskReserve::kKeptForSmallWrites - 64 * 1024)
        << "the claims took the small writes' room";
}

// A group's writes that claim nothing fit the database's disk only beside
// what it keeps (every claim held, the log's room, the floor): taken in
// order while the one reading covers them, each its record twice and the
// pages it changes; one that does not fit is refused as busy for the disk
// with the numbers, and a claimed write passes on its claim. The disk is
// read once a group, never for claimed writes alone; the next group reads
// it afresh; a disk that cannot be read refuses nothing.
TEST(WriteRoom, WritesThatClaimNothingFitBesideWhatTheDiskKeeps) {
    constexpr std::uint64_t kFloor = kMiB;
    constexpr std::uint64_t kText = 5'000;
    FakeDisks disks;
    auto reserve = DiskReserve::with_reader({"/db", "/db", 0, kFloor}, disks.reader());
    LogThrottle log;
    WriteRoom room(*reserve, log);
    disks.set("/db", std::uint64_t{1} << 40, 1);
    auto claim = reserve->claim(kMiB);
    ASSERT_TRUE(claim);
    const std::uint64_t kept =
        DiskReserve::kMostLogRoom + kFloor + claim->to_come() + claim->on_database_disk();
    const std::uint64_t free = kept + 2 * WriteRoom::cost(kText) + WriteRoom::cost(kText) / 2;
    disks.set("/db", free, 1);

    auto small = [](std::uint64_t bytes) {
        PendingWrite write;
        write.record_bytes = bytes;
        return write;
    };
    PendingWrite claimed = small(kMiB);
    claimed.claim = std::move(*claim);

    int before = disks.readings();
    {
        WriteRoom::Group group(room);
        EXPECT_FALSE(group.admit(claimed));
        EXPECT_EQ(disks.readings(), before) << "read for a claimed write";
        EXPECT_FALSE(group.admit(small(kText)));
        EXPECT_FALSE(group.admit(small(kText)));
        const auto refused = group.admit(small(kText));
        ASSERT_TRUE(refused) << "a third write passed what the disk keeps";
        EXPECT_EQ(refused->kind, WriteFailure::Kind::DiskShort);
        EXPECT_TRUE(refused->detail.starts_with(fmt::format(
            "too little free disk space for the request's record, written out as {} bytes: {} "
            "bytes are free, and {} are kept for ",
            kText, free, kept + 3 * WriteRoom::cost(kText))))
            << refused->detail;
        EXPECT_FALSE(group.admit(claimed));
        EXPECT_EQ(disks.readings(), before + 1) << "the disk read more than once a group";
    }
    disks.take("/db", -std::int64_t{WriteRoom::cost(kText)});
    {
        WriteRoom::Group group(room);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(group.admit(small(kText))) << "write " << i;
        EXPECT_TRUE(group.admit(small(kText)));
    }
    auto unreadable = DiskReserve::with_reader({"/elsewhere", "/elsewhere"}, disks.reader());
    WriteRoom blind(*unreadable, log);
    WriteRoom::Group group(blind);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(group.admit(small(std::uint64_t{1} << 50)));
}

// A slow reading of a disk holds up no other claim: a body's bytes are
// written while another claim reads the disk. Bytes that land meanwhile,
// which the reading may not show, still count as claimed: a claim that
// fits only without them is refused; one that fits the disk as it is now
// is let in.
TEST(DiskReserve, AReadingHoldsNoLockAndCountsWhatLandsMeanwhile) {
    FakeDisks disks;
    disks.set("/one", kKept + 96 * kMiB, 1);
    auto reserve = DiskReserve::with_reader({"/one", "/one"}, disks.reader());
    // All but about 5 MiB: the body, its record twice, the log's room.
    auto body = reserve->claim(30 * kMiB);
    ASSERT_TRUE(body);

    // The next reading shows the disk as before; the body's 30 MiB land as
    // it returns.
    std::future<void> landing;
    bool landed_meanwhile = false;
    disks.while_reading([&] {
        landing = std::async(std::launch::async, [&] {
            disks.take("/one", 30 * kMiB);
            body->wrote(30 * kMiB);
        });
        landed_meanwhile = landing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    // 3 MiB more fits the space read, less the body's rest; not 30 MiB less.
    {
        auto refused = reserve->claim(3 * kMiB);
        landing.wait();
        EXPECT_TRUE(landed_meanwhile) << "the claim held the reserve's lock while it read the disk";
        EXPECT_FALSE(refused) << "bytes that landed during the reading were not counted";
    }
    EXPECT_TRUE(reserve->claim(kMiB)) << "a claim that fits the disk as it is now was refused";
}

// A body of unknown length claims a MiB at a time as it grows: the disk is
// read once a MiB, not once a piece.
TEST(DiskReserve, ABodyOfUnknownLengthClaimsAMiBAtATime) {
    const auto folder = testing::make_temp_dir("vdg");
    {
        FakeDisks disks;
        disks.set(folder, 1024 * kMiB, 7);
        auto reserve = DiskReserve::with_reader({folder, folder}, disks.reader());
        FilesAround around;
        BodyFiles files({folder, std::size_t{1} << 30}, around.descriptors, *reserve, around.log);
        auto file = files.create();
        ASSERT_TRUE(file);
        const int before = disks.readings();
        const std::string piece(16 * 1024, 'b');
        for (int i = 0; i < 256; ++i) ASSERT_FALSE((*file)->append(piece));
        EXPECT_EQ(disks.readings() - before, 4) << "4 MiB in pieces of 16 KiB";
    }
    std::filesystem::remove_all(folder);
}

// A body's file: what it is given is read back whole, with the padding a
// parser may read past its end; a write past the bound on disk is refused,
// nothing of it counted, and the bound frees as a file goes. No file is
// ever seen in its folder.
TEST(BodyFiles, KeepBodiesWithinTheirBoundAndLeaveNoFileBehind) {
    const auto folder = testing::make_temp_dir("vbf");
    {
        FilesAround around;
        auto reserve = roomy_disks(folder);
        BodyFiles files({folder, 1000}, around.descriptors, *reserve, around.log);
        auto first = files.create();
        auto second = files.create();
        ASSERT_TRUE(first && second) << (first ? second.error() : first.error()).cause;
        EXPECT_FALSE((*first)->append(std::string(600, 'a'))) << refusal_text((*first)->append({}));
        EXPECT_FALSE((*first)->append("b", "c"));
        auto past = (*second)->append(std::string(399, 'x'));
        ASSERT_TRUE(past);
        EXPECT_EQ(past->kind, BodyRefusal::Kind::PastTheBound);
        EXPECT_FALSE((*second)->append(std::string(398, 'x')));
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a body's file has a name";

        auto read = (*first)->read_back();
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, std::string(600, 'a') + "bc");
        EXPECT_GE(read->capacity(), read->size() + BodyFiles::kReadPadding);
        first->reset();
        EXPECT_FALSE((*second)->append(std::string(602, 'y')))
            << "the bytes of a file gone still count";
        EXPECT_EQ((*second)->size(), 1000u);
    }
    std::filesystem::remove_all(folder);
}

// A burst of one cause writes its first line; the rest are counted, and
// the stop's flush tells of them even when no later line did.
TEST(LogThrottle, ABurstIsCountedAndTheStopTellsOfWhatWasLeftOut) {
    LogThrottle log;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) log.log("disk", "a body refused " + std::to_string(i));
    log.log("descriptors", "another cause");
    log.flush();
    log.flush();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vadu-local: a body refused 0\n"
              "vadu-local: another cause\n"
              "vadu-local: a body refused 4 (4 like it since the last such line, this the last "
              "of them)\n");
}

// Of 256 descriptors, 128 are kept from bodies' files and what the
// database may still open from connections: with 100 open, 28 bodies'
// files may open, then none; a connection is accepted while the database's
// part is left.
TEST(Descriptors, KeepAReserveForConnectionsAndTheDatabase) {
    const auto folder = testing::make_temp_dir("vbn");
    {
        Descriptors descriptors(256, 100);
        LogThrottle log;
        auto reserve = roomy_disks(folder);
        BodyFiles files({folder, std::size_t{1} << 30}, descriptors, *reserve, log);
        std::vector<std::unique_ptr<BodyFiles::File>> open;
        for (int i = 0; i < 28; ++i) {
            auto file = files.create();
            ASSERT_TRUE(file) << i << ": " << file.error().cause;
            open.push_back(std::move(*file));
        }
        auto refused = files.create();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, BodyRefusal::Kind::Descriptors);
        EXPECT_EQ(refused.error().cause,
                  "too few file descriptors are left for the request's body: 128 of 256 are "
                  "open, and 128 are kept for connections and the database");
        ASSERT_FALSE(files.admit(1 << 20));
        open.pop_back();
        EXPECT_TRUE(files.admit(1 << 20)) << "a file closed still counts";

        std::vector<Descriptors::Held> connections;
        while (descriptors.room_for_a_connection())
            connections.push_back(descriptors.count_connection());
        EXPECT_EQ(descriptors.in_use(), 256u - descriptors.kept_for_the_database());
        connections.pop_back();
        EXPECT_TRUE(descriptors.room_for_a_connection());
    }
    std::filesystem::remove_all(folder);
}

// 40 threads may read at once, but under a limit of 200 with 140 open the
// readers share half of the 60 left: 15 readers, then none. Connections
// keep the other half, and the part of the readers' share not open yet is
// kept from them.
TEST(Descriptors, ReadersShareHalfOfWhatTheBaseLeaves) {
    Descriptors descriptors(200, 140, 40);
    EXPECT_EQ(descriptors.kept_for_the_database(), 30u + Descriptors::kForPassingFiles);
    std::vector<Descriptors::ReaderHeld> readers;
    while (auto reader = descriptors.take_for_a_reader()) readers.push_back(std::move(*reader));
    EXPECT_EQ(readers.size(), 15u);
    EXPECT_EQ(descriptors.in_use(), 170u);
    EXPECT_EQ(descriptors.kept_for_the_database(), Descriptors::kForPassingFiles);

    std::vector<Descriptors::Held> connections;
    while (descriptors.room_for_a_connection())
        connections.push_back(descriptors.count_connection());
    EXPECT_EQ(descriptors.in_use(), 200u - Descriptors::kForPassingFiles);
    readers.pop_back();
    EXPECT_EQ(descriptors.readers_open(), 14u);
    EXPECT_TRUE(descriptors.take_for_a_reader()) << "a reader gone leaves its place";
}

// The count taken anew from the system counts what is open then; the holds
// taken before still give back what they counted.
TEST(Descriptors, ARebaseKeepsWhatHoldsGiveBack) {
    Descriptors descriptors(1000, 10, 4);
    auto connection = descriptors.count_connection();
    auto reader = descriptors.take_for_a_reader();
    ASSERT_TRUE(reader);
    descriptors.rebase(50);
    EXPECT_EQ(descriptors.in_use(), 50u);
    connection.release();
    connection.release();
    reader.reset();
    EXPECT_EQ(descriptors.in_use(), 47u);
    EXPECT_EQ(descriptors.readers_open(), 0u);
}

// The database's readers, counted: each takes as many descriptors as the
// system lists for it (or one more: SQLite may hand a new reader the
// database file's descriptor it kept from one closed before), pooled it
// stays counted, and closed it gives them back. With none to spare, a read
// waits a moment, then is refused as busy with the numbers, never failed
// for a file it could not open.
TEST(Descriptors, CountTheDatabaseReadersAsTheSystemDoes) {
    const auto folder = testing::make_temp_dir("vdr");
    {
        auto db = RecordDb::open((folder / "records.db").string());
        ASSERT_TRUE(db) << db.error();
        const RecordKind people{"larkmoor", "business", "person"};
        Descriptors descriptors(1 << 20, 0, 2);
        (*db)->count_readers_in(&descriptors);
        descriptors.rebase(Descriptors::open_now());
        const std::size_t base = descriptors.in_use();
        ASSERT_TRUE((*db)->list(people));
        EXPECT_EQ(descriptors.in_use(), base + Descriptors::kPerReader);
        auto counted_as_listed = [&] {
            const std::size_t listed = Descriptors::open_now();
            return listed <= descriptors.in_use() && descriptors.in_use() <= listed + 1;
        };
        EXPECT_TRUE(counted_as_listed()) << Descriptors::open_now() << " listed";
        ASSERT_TRUE((*db)->get(people, "0001"));
        EXPECT_EQ(descriptors.in_use(), base + Descriptors::kPerReader) << "the reader was pooled";
        (*db)->count_readers_in(nullptr);
        EXPECT_EQ(descriptors.in_use(), base);
        EXPECT_TRUE(counted_as_listed()) << Descriptors::open_now() << " listed";

        Descriptors full(100, 100, 2);
        (*db)->count_readers_in(&full);
        auto listed = (*db)->list(people);
        ASSERT_FALSE(listed);
        EXPECT_TRUE(listed.error().busy);
        EXPECT_EQ(listed.error().text,
                  "too few file descriptors are left to read the database: 100 of 100 are open, "
                  "0 by its 0 readers in use");
        (*db)->count_readers_in(nullptr);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zorv::vadu
