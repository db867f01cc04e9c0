#pragma once
// The thread that copies the local record store's log into its database,
// off the writer's path, and the one place the log's rules are kept (its
// sizes are log_bounds.hpp's):
//
// - Beside the writes: each time the log has grown log_bounds::kLimit past
//   what the last copy began with, or the disk claims of the large records
//   waiting for their copy reach as much, a passive copy runs, which takes
//   no write lock: the writer commits on. Not after every commit: each copy
//   flushes the database's file beside the commits' own flushes.
// - When the writes pause (kCopyWhenIdle past the last commit, and at the
//   start), the log is copied, and a file over kLimit emptied once no read
//   holds the log; held back by a read, this is tried again after
//   kHeldBackPause while no write comes. So an idle log is at most kLimit.
// - Past log_bounds::kBound: SQLite starts its log over only at a write
//   that begins with all of it copied and no read on it, which copies
//   beside reads that overlap never bring. So the writer holds new groups
//   (start_over()) while a restarting copy takes the write lock, copies the
//   rest and waits for the reads begun before it (reads begun after it read
//   the database file); its next group then starts the log over, writing
//   over its file (cut back to kBound: a file that grows anew each time
//   makes every commit's flush write the file system's own records too,
//   which slowed a lone write by a third). The writes' wait is bounded by the longest read; one
//   that passes its own wait meanwhile is refused by the writer. A copy that holds the writes
//   kLongHold says so (throttled) and waits on.
// - A copy that failed (a full disk, a file-size limit) is tried again
//   after a pause that doubles from kFirstFailurePause up to kLongestPause,
//   and its cause is logged once, until a copy succeeds (a copy held back
//   by a read is no success); more writes meanwhile do not hurry it. While
//   copies fail the writer is not held: the disk's own checks refuse the
//   writes it cannot take.
//
// After each group the writer says how large the log is and hands over the
// disk claims of the large records it just kept. A claim goes only once a
// copy that began after it was handed over has copied the whole log into
// the database; until then it is kept, so the disk keeps the room its
// record's copy needs. stop() ends a wait for reads, lets a copy under way
// end and starts none after.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vadu_local/disk_reserve.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/record_db.hpp"

namespace zorv::vadu {

class LogCopier {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kHeldBackPause{200};
    static constexpr std::chrono::milliseconds kFirstFailurePause{200};
    static constexpr std::chrono::milliseconds kLongestPause{10000};
    static constexpr std::chrono::milliseconds kCopyWhenIdle{200};
    static constexpr std::chrono::milliseconds kLongHold{1000};

    // How a hold of the writer for a copy ended.
    enum class Hold {
        StartsOver,  // the log is copied and no read holds it
        Failed,      // the copy failed, or is pausing after one: go on
        Waiting,     // `until` passed, or the copier stops, first
    };

    explicit LogCopier(RecordDb& db);
    ~LogCopier();
    LogCopier(const LogCopier&) = delete;
    LogCopier& operator=(const LogCopier&) = delete;

    // After a group: the log's size it left, and the claims of the records
    // it kept (each now in the log). Once stopped, the claims go at once.
    void committed(std::uint64_t log_bytes, std::vector<DiskReserve::Claim> claims);
    // On the writer, between groups, once the log passes kBound: asks for a
    // restarting copy and waits for it until `until`.
    Hold start_over(Clock::time_point until);
    // Ends a wait for reads and lets the copy under way end, then ends the
    // thread; start_over() returns at once from then on, and the claims
    // still owed a copy go with it (the store is stopping).
    void stop();

  private:
    void run();
    // With the lock held: the copy owed now, if any; else when to look
    // again (none: at the next change).
    std::optional<RecordDb::CopyKind> copy_owed(std::optional<Clock::time_point>& look_again) const;
    // After a copy that did not let the log start over, with the lock held:
    // when to try again, and the line that logs a new failure.
    std::optional<std::string> try_again(const RecordDb::LogCopy& copy);

    RecordDb& db_;
    LogThrottle log_;
    std::atomic<bool> stopping_{false};  // set under mutex_, read by a copy's wait too
    std::mutex mutex_;                   // the members below
    std::condition_variable changed_;
    bool owed_ = false;             // a copy beside the writes
    std::uint64_t log_bytes_ = 0;   // as the last commit left it
    std::uint64_t log_copied_ = 0;  // the log's size as the last copy began
    bool force_ = false;            // a restarting copy, for the writer
    // Wholly copied, its file at most kLimit, by an idle copy since the
    // last commit. Not at the start: a log left by the last run is tidied.
    bool tidy_ = false;
    std::uint64_t commits_ = 0;
    // commits_ as the last copy began that copied the whole log, no read on it.
    std::uint64_t started_over_at_ = 0;
    std::uint64_t failed_ = 0;  // copies that failed
    bool last_failed_ = false;
    std::vector<DiskReserve::Claim> claims_;
    std::uint64_t claimed_bytes_ = 0;  // what claims_ hold on the database's disk
    Clock::time_point last_commit_{};
    Clock::time_point held_since_{};  // when the writer asked for the copy owed it
    Clock::time_point next_try_{};
    // The pause after the last failure; zero: none since a whole copy.
    std::chrono::milliseconds failure_pause_{0};
    std::optional<std::string> cause_logged_;
    std::thread thread_;
};

}  // namespace zorv::vadu
