// The local record store's parts for holding large request bodies, each on
// its own: the room for the bodies held in memory at once (BodyRoom), the
// files bodies come to, within their bound on disk and the free space the
// disk keeps (BodyFiles), and the descriptors they and the database's
// readers take (Descriptors).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_files.hpp"
#include "vadu_local/body_files.hpp"
#include "vadu_local/body_room.hpp"
#include "vadu_local/descriptors.hpp"
#include "vadu_local/record_db.hpp"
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

// A store's descriptors with plenty left, and its log.
struct FilesAround {
    Descriptors descriptors{1 << 20, 0};
    LogThrottle log;
};

std::string refusal_text(const std::optional<BodyFiles::Refusal>& refusal) {
    return refusal ? refusal->cause : "none";
}

// A body's file: what it is given is read back whole, with the padding a
// parser may read past its end; a write past the bound on disk is refused,
// nothing of it counted, and the bound frees as a file goes. No file is
// ever seen in its folder.
TEST(BodyFiles, KeepBodiesWithinTheirBoundAndLeaveNoFileBehind) {
    const auto folder = testing::make_temp_dir("vbf");
    {
        FilesAround around;
        BodyFiles files({folder, 1000}, around.descriptors, around.log);
        auto first = files.create();
        auto second = files.create();
        ASSERT_TRUE(first && second) << (first ? second.error() : first.error()).cause;
        using Kind = BodyFiles::Refusal::Kind;
        EXPECT_FALSE((*first)->append(std::string(600, 'a'))) << refusal_text((*first)->append({}));
        EXPECT_FALSE((*first)->append("b", "c"));
        auto past = (*second)->append(std::string(399, 'x'));
        ASSERT_TRUE(past);
        EXPECT_EQ(past->kind, Kind::PastTheBound);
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

// The disk keeps, beside what is kept for other writes, three times each
// body on its way (the rest of it, its record in the database's log and in
// the database): a body announcing too much is refused at its head, one
// without a length as it grows; small ones go on. The floor is set 40 MiB
// under the free space measured, so no small file system is needed, and
// the margins take what other programs write meanwhile.
TEST(BodyFiles, KeepTheFreeSpaceTheDatabaseNeeds) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const auto folder = testing::make_temp_dir("vbd");
    {
        const std::uint64_t free = testing::free_disk_space(folder);
        if (free < 200 * kMiB) GTEST_SKIP() << "too little free space to measure against";
        FilesAround around;
        BodyFiles files({folder, std::size_t{1} << 30, free - 40 * kMiB}, around.descriptors,
                        around.log);
        using Kind = BodyFiles::Refusal::Kind;
        EXPECT_FALSE(files.admit(2 * kMiB)) << refusal_text(files.admit(2 * kMiB));
        const auto at_head = files.admit(20 * kMiB);
        ASSERT_TRUE(at_head) << "a body three times the room left was let in";
        EXPECT_EQ(at_head->kind, Kind::DiskKept);
        EXPECT_TRUE(at_head->cause.starts_with("too little free disk space for the request's body"))
            << at_head->cause;

        auto small = files.create(2 * kMiB);
        ASSERT_TRUE(small);
        EXPECT_FALSE((*small)->append(std::string(2 * kMiB, 's')));
        auto growing = files.create();
        ASSERT_TRUE(growing);
        const std::string piece(kMiB, 'g');
        std::optional<BodyFiles::Refusal> refused;
        while (!refused && (*growing)->size() < 40 * kMiB) refused = (*growing)->append(piece);
        ASSERT_TRUE(refused) << "a body without a length grew past the free space kept";
        EXPECT_EQ(refused->kind, Kind::DiskKept);
        EXPECT_GE((*growing)->size(), 4 * kMiB) << "refused long before the disk was short";
        growing->reset();
        EXPECT_FALSE(files.admit(2 * kMiB)) << "a body gone still claims the disk";
    }
    std::filesystem::remove_all(folder);
}

// Bodies in a folder on another disk than the database's: the database's
// disk keeps the records they carry and what is kept for other writes,
// the bodies' disk only what is still to come of them; the log names the
// disk that kept too little. Bodies go to the machine's shared-memory file
// system, the database stays on the temporary folder's disk.
TEST(BodyFiles, EachDiskKeepsItsOwnPart) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    const std::filesystem::path shm = "/dev/shm";
    std::error_code ignored;
    if (!std::filesystem::is_directory(shm, ignored)) GTEST_SKIP() << "no /dev/shm";
    const auto database = testing::make_temp_dir("vbdb");
    const auto bodies = shm / ("vadu-local-bodies-" + std::to_string(::getpid()));
    std::filesystem::create_directory(bodies);
    {
        struct stat a {};
        struct stat b {};
        ASSERT_EQ(::stat(database.c_str(), &a), 0);
        ASSERT_EQ(::stat(bodies.c_str(), &b), 0);
        const std::uint64_t free = testing::free_disk_space(database);
        if (a.st_dev == b.st_dev || free < 200 * kMiB ||
            testing::free_disk_space(bodies) < 200 * kMiB)
            GTEST_SKIP() << "no two disks with room to measure against";
        FilesAround around;
        BodyFiles files({bodies, std::size_t{1} << 30, free - 40 * kMiB, database},
                        around.descriptors, around.log);
        EXPECT_FALSE(files.admit(2 * kMiB)) << refusal_text(files.admit(2 * kMiB));
        // Its record twice is more than the database's disk keeps.
        const auto refused = files.admit(30 * kMiB);
        ASSERT_TRUE(refused) << "a body whose record the database's disk cannot hold was let in";
        EXPECT_EQ(refused->kind, BodyFiles::Refusal::Kind::DiskKept);
        EXPECT_EQ(refused->folder, database);
        EXPECT_EQ(refused->cause.find(database.string()), std::string::npos)
            << "the answer names a folder of the server's";
    }
    std::filesystem::remove_all(bodies);
    std::filesystem::remove_all(database);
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
        BodyFiles files({folder, std::size_t{1} << 30}, descriptors, log);
        std::vector<std::unique_ptr<BodyFiles::File>> open;
        for (int i = 0; i < 28; ++i) {
            auto file = files.create();
            ASSERT_TRUE(file) << i << ": " << file.error().cause;
            open.push_back(std::move(*file));
        }
        auto refused = files.create();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, BodyFiles::Refusal::Kind::Descriptors);
        EXPECT_EQ(refused.error().cause,
                  "too few file descriptors are left for the request's body: 128 of 256 are "
                  "open, and 128 are kept for connections and the database");
        ASSERT_TRUE(files.admit(1 << 20));
        open.pop_back();
        EXPECT_FALSE(files.admit(1 << 20)) << "a file closed still counts";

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
