#pragma once
// The thread that copies the local record store's log into its database,
// off the writer's path: the writer commits on while a copy runs (a passive
// checkpoint takes no write lock), so a slow disk's flushes of the database
// file hold no write while the log is under kLongestLog.
//
// After each group the writer says how large the log is and hands over the
// disk claims of the large records it just kept. A copy is owed once the
// log passes RecordDb::kLogSizeLimit or the claims waiting reach
// kCopyAtBytes, or once claims have waited kCopyWhenIdle with no commit: a
// copy a record costs the database's file a flush each time, beside the
// commits. A claim goes only once a copy that began after it was handed
// over has copied the whole log into the database; until then it is kept,
// so the disk keeps the room its record's copy needs.
//
// The log starts over only when a write begins with all of it copied, which
// a writer that never pauses may never meet while copies run beside it: once
// the log passes kLongestLog, or the writes that claimed nothing have added
// the room kept for them (WriterThread), the writer waits (catch_up()) for
// a copy begun after its last commit, so its next group starts the log over.
//
// A copy a read's snapshot held back is tried again after kHeldBackPause.
// A copy that failed (a full disk, a file-size limit) is tried again after
// a pause that doubles from kFirstFailurePause up to kLongestPause, and its
// cause is logged once, not at each try, until a copy succeeds; more writes
// meanwhile do not hurry it. stop() lets a copy under way end and starts none after.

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
    static constexpr std::uint64_t kLongestLog = 16 * RecordDb::kLogSizeLimit;
    // The size the log is cut back to, which a copy then also waits for.
    static constexpr std::uint64_t kCopyAtBytes = RecordDb::kLogSizeLimit;
    static constexpr std::chrono::milliseconds kCopyWhenIdle{200};

    explicit LogCopier(RecordDb& db);
    ~LogCopier();
    LogCopier(const LogCopier&) = delete;
    LogCopier& operator=(const LogCopier&) = delete;

    // After a group: the log's size it left, and the claims of the records
    // it kept (each now in the log).
    void committed(std::uint64_t log_bytes, std::vector<DiskReserve::Claim> claims);
    // On the writer, before a group once the log passes kLongestLog: waits
    // until a copy begun now has ended. At once when the last copy did not
    // copy the whole log (a read holds part of it, or it failed): waiting
    // would not let the log start over.
    void catch_up();
    // Lets the copy under way end, then ends the thread; the claims still
    // owed a copy go with it (the store is stopping).
    void stop();

  private:
    void run();
    // After a copy that did not copy the whole log, with the lock held:
    // when to try again, and the line that logs a new cause.
    std::optional<std::string> try_again(const RecordDb::LogCopy& copy);

    RecordDb& db_;
    LogThrottle log_;
    std::mutex mutex_;  // the members below
    std::condition_variable changed_;
    bool stopping_ = false;
    bool owed_ = false;
    bool last_whole_ = true;
    std::uint64_t begun_ = 0;  // copies begun
    std::uint64_t ended_ = 0;  // copies ended, whichever way
    std::vector<DiskReserve::Claim> claims_;
    std::uint64_t claimed_bytes_ = 0;  // what claims_ hold on the database's disk
    Clock::time_point last_commit_{};
    Clock::time_point next_try_{};
    std::chrono::milliseconds failure_pause_{0};  // zero: the last copy did not fail
    std::optional<std::string> cause_logged_;
    std::thread thread_;
};

}  // namespace zorv::vadu
