#pragma once
// The thread that copies the local record store's log into its database,
// off the writer's path, and the one place the log's rules are kept (its
// sizes are log_bounds.hpp's). What it owes is one value (State): nothing,
// a copy beside the writes, a cut-back or a restart, not before a time, for
// one reason; next() is its one transition, on a commit, a failed write or
// a copy's end.
//
// - Beside the writes: each time the log has grown kCopyBesideEvery past
//   what the last copy began with, or the disk claims of the large records
//   waiting for their copy reach as much, a passive copy runs, which takes
//   no write lock: the writer commits on. Not after every commit: each copy
//   flushes the database's file beside the commits' own flushes.
// - When the writes pause (kCopyWhenIdle past the last commit, no group
//   under way, and at the start) the log is copied passively, then a file over kCutBackAbove is
//   cut back (emptied) with nothing left to copy, while the writer is
//   stalled between groups, so no write meets the cut-back's lock.
// - Past kStallAt: SQLite starts its log over only at a write that begins
//   with all of it copied and no read holding a mark on it (reads that
//   began once it was all copied read the database file and hold none).
//   So a passive copy runs to the log's end; the next write then starts the
//   log over by itself, the writer never stalled, unless a read holds it or
//   commits came during the copy: that write's commit still past kStallAt
//   owes the stall. The writer stalls between groups (stall()) while a
//   restarting copy copies the little left and waits for the reads begun
//   before it; its next group then starts the log over, writing over its
//   file (kept at kStallAt as it starts over: a file that grows anew each
//   time makes every commit's flush write the file system's own records
//   too). The stall waits for reads at most `longest_stall`: past it the writes go on, the log past
//   its bound, each still checked against the disk's room; a throttled line
//   says a read keeps the log from starting over, and the copier stalls the
//   writer again only once a copy beside the writes gets past where that
//   read held it (the read ended), so a read held open on the file from
//   outside costs the writes one stall, not every write.
// - On a disk without room for a whole log (its free space, read after each
//   copy for growth, under what it keeps and kStallAt), the restart follows
//   each copy for growth, and the file is cut back to kCopyBesideEvery as
//   the log starts over: a small disk keeps as many records as if the log
//   had no bound, at a short stall of the writer for each step's rest.
// - A copy that failed (a full disk, a file-size limit) is tried again
//   after a pause that doubles from kFirstFailurePause up to kLongestPause,
//   and its cause is logged once, until a whole copy; more writes meanwhile
//   do not hurry it, and the writer is not stalled: the disk's own checks
//   refuse the writes it cannot take. A write that failed writing a file
//   (a full disk, a file-size limit) owes a restart at once, the writer
//   stalled, so the next write may start the log over.
//
// After each group the writer says how large the log is and hands over the
// disk claims of the large records it just kept. A claim goes only once a
// copy that began after it was handed over has copied the whole log into
// the database; until then it is kept, so the disk keeps the room its
// record's copy needs. The disk reserve is told what the log may still add
// (room_for_log()). stop() ends a stall and a wait for reads, lets a copy
// under way end and starts none after.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vadu_local/db/record_db.hpp"
#include "vadu_local/disk/disk_reserve.hpp"
#include "vadu_local/log_lines.hpp"

namespace zorv::vadu {

class LogCopier {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kHeldBackPause{200};
    static constexpr std::chrono::milliseconds kFirstFailurePause{200};
    static constexpr std::chrono::milliseconds kLongestPause{10000};
    static constexpr std::chrono::milliseconds kCopyWhenIdle{200};
    // The most a stall waits for reads: a second, and at most a quarter of
    // a write's wait, so a stall leaves a write most of its wait however
    // short the operator set it, and a long wait setting lengthens no stall.
    static constexpr std::chrono::milliseconds kLongestStall{1000};
    static std::chrono::milliseconds longest_stall(std::chrono::milliseconds write_wait) {
        return std::min(kLongestStall, write_wait / 4);
    }

    // What a copy is owed as.
    enum class Owed {
        Nothing,
        Beside,   // passive: takes no write lock
        CutBack,  // truncating, with nothing left to copy, the writer stalled
        Restart,  // restarting, the rest to copy, the writer stalled
    };
    enum class Why {
        None,
        Idle,         // the writes paused (and the start)
        Grew,         // the log, or the claims waiting, grew kCopyBesideEvery
        PastBound,    // the log passed kStallAt
        CopiedToEnd,  // past it, copied to its end: the next write starts it over
        ReadHeld,     // a read kept a restart from starting the log over
        DiskTight,    // the disk has no room for a whole log beside what it keeps
        CopyFailed,   // a copy failed: the pause before the next try
        WriteFailed,  // a write failed writing a file (a restart owed)
    };
    struct State {
        Owed owed = Owed::Beside;
        Clock::time_point not_before{};
        Why why = Why::Idle;
        bool operator==(const State&) const = default;
    };
    // How a copy ended: Whole, every frame copied (a restart or a cut-back:
    // and the log starts over, or is emptied); HeldBack, a read kept part
    // of it, or kept the log from starting over; Failed.
    enum class Outcome { Whole, HeldBack, Failed };
    struct Event {
        enum class Kind { Committed, WriteFailed, CopyEnded } kind = Kind::Committed;
        Clock::time_point now{};
        std::uint64_t log_bytes = 0;  // the log as the last commit left it
        // Committed: the log, or the claims waiting, grew kCopyBesideEvery
        // past the last copy.
        bool grew = false;
        // CopyEnded: the copy that ran, what it was owed for, how it ended.
        Owed ran = Owed::Nothing;
        Why ran_for = Why::None;
        Outcome outcome = Outcome::Whole;
        // It copied past where a read last kept a restart back.
        bool read_moved = false;
        // The database's disk, read after a copy for growth, has no room for
        // a log up to kStallAt beside what it keeps.
        bool disk_tight = false;
        std::uint64_t file_bytes = 0;        // the log's file after it
        std::chrono::milliseconds pause{0};  // Failed: before the next try
    };
    // The one transition. While a copy runs the state owes nothing, so
    // what a commit owes meanwhile stands unless the copy's end owes more:
    // a restart, or a pause after a failure or a held read.
    static State next(const State& state, const Event& event);

    // `reserve` (may be null) is told what the log may still add to the
    // database's disk; `wake_writer` wakes the writer's wait for work, so
    // it can stall for a copy (called without the copier's lock).
    LogCopier(RecordDb& db, DiskReserve* reserve, std::chrono::milliseconds longest_stall,
              std::function<void()> wake_writer);
    ~LogCopier();
    LogCopier(const LogCopier&) = delete;
    LogCopier& operator=(const LogCopier&) = delete;

    // As a group begins: the writes have not paused, however long its
    // commit takes (a slow disk's flush), so no idle copy runs meanwhile.
    void group_begins() { group_under_way_ = true; }
    // After a group: the log's size it left, and the claims of the records
    // it kept (each now in the log). Once stopped, the claims go at once.
    void committed(std::uint64_t log_bytes, std::vector<DiskReserve::Claim> claims);
    // After a group a write of which failed writing a file.
    void write_failed();
    // Whether a copy waits for the writer to stall; asked between groups.
    bool stall_owed() const { return stall_owed_.load(); }
    // On the writer, between groups: stalls while the copy owed runs (its
    // wait for reads at most longest_stall), or until the stop; a stall a
    // read outlasted is logged with what it took, which no write waited
    // longer for.
    void stall();
    // What is owed now (nothing while a copy runs).
    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    // Ends a stall and a wait for reads, lets the copy under way end, then
    // ends the thread; the claims still owed a copy go with it.
    void stop();

    // What the log may still add to the database's disk beyond what its
    // writes count themselves (disk_reserve.hpp): what copying the frames
    // not yet copied may grow the database by, less the claims of the
    // records among them, which the disk reserve holds already.
    static std::uint64_t room_for_log(std::uint64_t log_bytes, std::uint64_t copied_bytes,
                                      std::uint64_t claimed_bytes);

  private:
    void run();
    // With the lock held: the copy to run now, if any; else when to look
    // again (none: at the next change).
    std::optional<Owed> due(std::optional<Clock::time_point>& look_again) const;
    // With the lock held: a new state, published to the writer.
    void become(const State& state);
    // With the lock held: the disk reserve told the log's room.
    void tell_reserve();
    // Off the lock, on the copier's thread: whether the database's disk is
    // short of room for a whole log (see the header).
    bool disk_tight();
    // After a failed copy, with the lock held: the pause before the next,
    // and the line that logs a new cause.
    std::optional<std::string> failed(const RecordDb::LogCopy& copy);

    RecordDb& db_;
    DiskReserve* reserve_;
    const std::chrono::milliseconds longest_stall_;
    const std::function<void()> wake_writer_;
    LogThrottle log_;
    std::atomic<bool> stopping_{false};  // set under mutex_, read by a copy's wait too
    std::atomic<bool> stall_owed_{false};
    std::atomic<bool> group_under_way_{false};  // set by the writer, cleared by committed()
    mutable std::mutex mutex_;                  // the members below
    std::condition_variable changed_;
    State state_;
    bool stalled_ = false;  // the writer waits in stall()
    Clock::time_point stalled_since_{};
    std::uint64_t log_bytes_ = 0;     // as the last commit left it
    std::uint64_t log_copied_ = 0;    // the log's size as the last copy began
    std::uint64_t copied_bytes_ = 0;  // of the log, copied into the database
    bool file_kept_small_ = false;    // the copier's thread's own
    std::uint64_t read_kept_at_ = 0;  // copied_bytes_ where a read held a restart
    std::vector<DiskReserve::Claim> claims_;
    std::uint64_t claimed_bytes_ = 0;  // what claims_ hold on the database's disk
    // The pause after the last failure; zero: none since a whole copy.
    std::chrono::milliseconds failure_pause_{0};
    std::optional<std::string> cause_logged_;
    std::thread thread_;
};

}  // namespace zorv::vadu
