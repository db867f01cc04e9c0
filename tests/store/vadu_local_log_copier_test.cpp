// The log copier's rules as a table: what it owes after each commit, failed
// write and copy's end, and what it keeps of the database's disk for the
// log; and on a database, that a log copied to its end starts over at the
// next write without a stall unless a read holds it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "vadu_local/db/log_copier.hpp"
#include "vadu_local/disk/log_bounds.hpp"

namespace zorv::vadu {
namespace {

using Owed = LogCopier::Owed;
using Why = LogCopier::Why;
using State = LogCopier::State;
using Event = LogCopier::Event;
using Outcome = LogCopier::Outcome;
using std::chrono::milliseconds;

constexpr std::uint64_t kMiB = 1024 * 1024;
const LogCopier::Clock::time_point kNow = LogCopier::Clock::time_point{} + std::chrono::hours(1);
const auto kIdleAt = kNow + LogCopier::kCopyWhenIdle;
const auto kHeldBackAt = kNow + LogCopier::kHeldBackPause;
constexpr std::uint64_t kPast = log_bounds::kStallAt + kMiB;
constexpr std::uint64_t kSmall = kMiB;

Event committed(std::uint64_t log_bytes, bool grew = false) {
    Event event{Event::Kind::Committed, kNow, log_bytes};
    event.grew = grew;
    return event;
}

Event write_failed() {
    return Event{Event::Kind::WriteFailed, kNow, kSmall};
}

Event copy_ended(Owed ran, Why ran_for, Outcome outcome, std::uint64_t log_bytes,
                 std::uint64_t file_bytes = 0, bool read_moved = false, bool disk_tight = false) {
    Event event{Event::Kind::CopyEnded, kNow, log_bytes};
    event.ran = ran;
    event.ran_for = ran_for;
    event.outcome = outcome;
    event.file_bytes = file_bytes;
    event.read_moved = read_moved;
    event.disk_tight = disk_tight;
    event.pause = milliseconds(400);
    return event;
}

struct Transition {
    const char* name;
    State before;
    Event event;
    State after;
};

TEST(LogCopierTransitions, EachStateAndEventOwesWhatTheRulesSay) {
    const State nothing{Owed::Nothing, {}, Why::None};
    const State idle{Owed::Beside, kIdleAt, Why::Idle};
    const State grew{Owed::Beside, kNow, Why::Grew};
    const State past{Owed::Beside, kNow, Why::PastBound};
    const State restart{Owed::Restart, kNow, Why::PastBound};
    const State read_held{Owed::Beside, kHeldBackAt, Why::ReadHeld};
    const State failed{Owed::Beside, kNow + milliseconds(400), Why::CopyFailed};
    const State cut_back{Owed::CutBack, kNow, Why::Idle};
    const State copied{Owed::Beside, kIdleAt, Why::CopiedToEnd};
    const std::vector<Transition> table = {
        {"a commit owes a copy once the writes pause", nothing, committed(kSmall), idle},
        {"a commit pushes the idle copy on", State{Owed::Beside, kNow, Why::Idle},
         committed(kSmall), idle},
        {"a write cancels a cut-back", cut_back, committed(kSmall), idle},
        {"the log grown a step owes a copy beside the writes", nothing, committed(kSmall, true),
         grew},
        {"a copy owed for growth is not put off", grew, committed(kSmall), grew},
        {"past the bound: a passive copy first, no stall", nothing, committed(kPast), past},
        {"a restart owed waits for its stall", restart, committed(kPast), restart},
        {"copies failing: no stall past the bound", failed, committed(kPast), failed},
        {"a held read: no stall again while it holds", read_held, committed(kPast), read_held},
        {"a held read, the log started over since", read_held, committed(kSmall), idle},
        {"a failed write owes a restart at once", nothing, write_failed(),
         State{Owed::Restart, kNow, Why::WriteFailed}},
        {"a failed write does not hurry a failed copy", failed, write_failed(), failed},
        {"the passive copy past the bound owes the restart", nothing,
         copy_ended(Owed::Beside, Why::PastBound, Outcome::HeldBack, kPast), restart},
        {"a whole passive copy past the bound: no stall, the next write starts the log over",
         nothing, copy_ended(Owed::Beside, Why::PastBound, Outcome::Whole, kPast), copied},
        {"commits during the copy to the end: the first after it decides", past,
         copy_ended(Owed::Beside, Why::PastBound, Outcome::Whole, kPast), copied},
        {"a copy begun short of the end: one to the end", nothing,
         copy_ended(Owed::Beside, Why::Grew, Outcome::Whole, kPast), past},
        {"copied to the end, the log started over at the next write", copied, committed(kSmall),
         idle},
        {"copied to the end, the next write still past the bound: the stall", copied,
         committed(kPast), restart},
        {"copied to the end and the writes paused: the file is cut back", nothing,
         copy_ended(Owed::Beside, Why::CopiedToEnd, Outcome::Whole, kPast, kPast), cut_back},
        {"a restart done: a large file is cut back once the writes pause", nothing,
         copy_ended(Owed::Restart, Why::PastBound, Outcome::Whole, kSmall, log_bounds::kStallAt),
         idle},
        {"a restart a read held back: writes go on, no stall until it moves", nothing,
         copy_ended(Owed::Restart, Why::PastBound, Outcome::HeldBack, kPast), read_held},
        {"the read still where it held the restart", nothing,
         copy_ended(Owed::Beside, Why::ReadHeld, Outcome::HeldBack, kPast), read_held},
        {"the read moved: the restart with little left", nothing,
         copy_ended(Owed::Beside, Why::ReadHeld, Outcome::HeldBack, kPast, 0, true), restart},
        {"an idle log wholly copied, its file large: cut back", nothing,
         copy_ended(Owed::Beside, Why::Idle, Outcome::Whole, kSmall, 6 * kMiB), cut_back},
        {"an idle log wholly copied, its file small: nothing", nothing,
         copy_ended(Owed::Beside, Why::Idle, Outcome::Whole, kSmall, 2 * kMiB), nothing},
        {"an idle copy a read held back is tried again", nothing,
         copy_ended(Owed::Beside, Why::Idle, Outcome::HeldBack, kSmall, 6 * kMiB),
         State{Owed::Beside, kHeldBackAt, Why::Idle}},
        {"a copy for growth whole: a large file waits for a pause", nothing,
         copy_ended(Owed::Beside, Why::Grew, Outcome::Whole, kSmall, 6 * kMiB), idle},
        {"a disk short of a whole log: the log starts over at each step", nothing,
         copy_ended(Owed::Beside, Why::Grew, Outcome::Whole, 5 * kMiB, 5 * kMiB, false, true),
         State{Owed::Restart, kNow, Why::DiskTight}},
        {"a copy for growth a read held back is tried again", nothing,
         copy_ended(Owed::Beside, Why::Grew, Outcome::HeldBack, kSmall),
         State{Owed::Beside, kHeldBackAt, Why::Grew}},
        {"a cut-back done", nothing, copy_ended(Owed::CutBack, Why::Idle, Outcome::Whole, 0),
         nothing},
        {"a cut-back a read held back is tried again", nothing,
         copy_ended(Owed::CutBack, Why::Idle, Outcome::HeldBack, kSmall, 6 * kMiB),
         State{Owed::Beside, kHeldBackAt, Why::Idle}},
        {"a failed copy pauses", nothing,
         copy_ended(Owed::Beside, Why::Grew, Outcome::Failed, kPast), failed},
        {"a commit during a copy: a cut-back waits for the next pause", idle,
         copy_ended(Owed::Beside, Why::Idle, Outcome::Whole, kSmall, 6 * kMiB), idle},
        {"a commit during a restart a read held back", idle,
         copy_ended(Owed::Restart, Why::PastBound, Outcome::HeldBack, kPast), read_held},
        {"a commit during a copy that failed", idle,
         copy_ended(Owed::Beside, Why::Idle, Outcome::Failed, kSmall), failed},
    };
    for (const Transition& row : table) {
        const State got = LogCopier::next(row.before, row.event);
        EXPECT_EQ(got.owed, row.after.owed) << row.name;
        EXPECT_EQ(got.why, row.after.why) << row.name;
        EXPECT_EQ(got.not_before, row.after.not_before) << row.name;
    }
}

// What the disk keeps for the log: what copying its frames not yet copied
// may grow the database by, less the claims of the records among them; the
// log's file itself is never kept again.
TEST(LogCopierRoom, TheDiskKeepsForTheLogOnlyWhatItsCopyMayAdd) {
    struct Case {
        const char* name;
        std::uint64_t log, copied, claimed, kept;
    };
    const std::vector<Case> cases = {
        {"an idle log wholly copied", 8 * kMiB, 8 * kMiB, 0, 0},
        {"half copied", 8 * kMiB, 4 * kMiB, kMiB, 3 * kMiB},
        {"its records claimed", 8 * kMiB, 4 * kMiB, 6 * kMiB, 0},
        {"none copied", 8 * kMiB, 0, 0, 8 * kMiB},
        {"started over since the copy", kMiB, 8 * kMiB, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogCopier::room_for_log(c.log, c.copied, c.claimed), c.kept) << c.name;
}

// A copier on a database of its own, the writes made here, not by a writer
// thread: the log passed its bound before the copier starts, so no commit
// comes during its copy; then each group is handed over as the writer
// would, and one is left under way while the test looks, so no idle copy
// runs.
class LogCopierOnADatabase : public ::testing::Test {
  protected:
    LogCopierOnADatabase() : dir_(testing::make_temp_dir("vlc")) {
        auto opened = RecordDb::open((dir_ / "records.db").string());
        if (!opened) throw std::runtime_error(opened.error());
        db_ = std::move(*opened);
    }
    // The copier started on the log as it is, told of it as after a group.
    void start_copier() {
        copier_ = std::make_unique<LogCopier>(*db_, nullptr, milliseconds(1000), [] {});
        copier_->committed(db_->log_bytes(), {});
        copier_->group_begins();
    }
    ~LogCopierOnADatabase() override {
        copier_.reset();
        if (reader_) sqlite3_close(reader_);
        db_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A group of one write of `bytes`, handed over; the next left under way.
    void write(int i, std::size_t bytes) {
        const std::string text(bytes, 'x');
        ASSERT_TRUE(db_->write_together([&](WriteBatch& batch) {
            ASSERT_TRUE(batch.put(RecordKind{"c", "business", "person"}, std::to_string(i), text));
        }));
        if (!copier_) return;
        copier_->committed(db_->log_bytes(), {});
        copier_->group_begins();
    }
    void pass_the_bound() {
        for (int i = 0; db_->log_bytes() < log_bounds::kStallAt + kMiB; ++i) write(i, kMiB);
    }
    // Waits for the copy owed past the bound to end.
    void wait_for_the_copy() {
        const auto give_up = LogCopier::Clock::now() + std::chrono::seconds(30);
        while (LogCopier::Clock::now() < give_up && !copier_->stall_owed() &&
               (copier_->state().why == Why::PastBound || copier_->state().why == Why::None))
            std::this_thread::sleep_for(milliseconds(5));
    }
    void begin_read() {
        ASSERT_EQ(
            sqlite3_open_v2((dir_ / "records.db").c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(reader_, "BEGIN; SELECT count(*) FROM records", nullptr, nullptr, nullptr),
            SQLITE_OK);
    }

    std::filesystem::path dir_;
    std::unique_ptr<RecordDb> db_;
    std::unique_ptr<LogCopier> copier_;
    sqlite3* reader_ = nullptr;
};

// With no read, a log past its bound copied to its end owes no stall: the
// next write starts it over by itself, as SQLite starts a log over at a
// write that finds it all copied and no read's mark on it.
TEST_F(LogCopierOnADatabase, ALogCopiedToItsEndStartsOverAtTheNextWriteWithoutAStall) {
    pass_the_bound();
    start_copier();
    wait_for_the_copy();
    EXPECT_FALSE(copier_->stall_owed()) << "the writer stalls for a log copied to its end";
    EXPECT_EQ(copier_->state().why, Why::CopiedToEnd);
    write(1000, 2048);
    EXPECT_LT(db_->log_bytes(), log_bounds::kCopyBesideEvery) << "the log did not start over";
    EXPECT_FALSE(copier_->stall_owed());
}

// A read begun with the log past its bound holds its mark on the log: the
// copy to the end is whole, yet the next write cannot start the log over,
// and its commit owes the stall, which waits for that read.
TEST_F(LogCopierOnADatabase, AReadHoldingTheLogLeavesItPastItsBoundAndOwesTheStall) {
    pass_the_bound();
    begin_read();  // none of the log copied: its mark at the log's end
    start_copier();
    wait_for_the_copy();
    EXPECT_EQ(copier_->state().why, Why::CopiedToEnd);
    write(1000, 2048);
    EXPECT_GT(db_->log_bytes(), log_bounds::kStallAt) << "the log started over under a read";
    EXPECT_TRUE(copier_->stall_owed()) << "no stall owed for the read that holds the log";
}

}  // namespace
}  // namespace zorv::vadu
