#pragma once
// Record storage of the local record store: one SQLite file in WAL mode,
// records keyed by context, domain, record type and sid. Reads run at once,
// each on a pooled read-only connection of its own (WAL readers do not wait
// for each other nor for the writer); writes are serialised on the one
// writing connection, in groups that one commit makes durable
// (synchronous=FULL), and a read that starts after a group has been
// committed sees its writes. Counted among the process's descriptors
// (count_readers_in), a reader is opened only with descriptors to spare:
// otherwise a read waits as long as its caller allows (none on an event
// loop) for a pooled one, and is refused as busy when none comes. A reader
// opens no file but the database and its log.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "vadu_local/disk/descriptors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zorv::vadu {

struct RecordKind {
    std::string_view context;
    std::string_view domain;
    std::string_view type;
};

class WriteBatch;

// Why a read was not answered: the database failed it, or no reader could
// be had (busy), which a later try may not meet.
struct ReadFailure {
    bool busy = false;
    std::string text;
};

// Why a group of writes was not committed, and whether it may be on disk
// all the same: a flush that fails after the commit mark was written leaves
// the group in the log, and recovery after a crash replays it.
struct CommitFailure {
    bool may_be_kept = false;
    std::string text;
};

class RecordDb {
  public:
    // Opens or creates the database file; the error is a readable text.
    static Expected<std::unique_ptr<RecordDb>, std::string> open(const std::string& path);
    // The same through the SQLite file layer registered as `vfs` (tests wrap
    // the default one to make its flushes fail).
    static Expected<std::unique_ptr<RecordDb>, std::string> open_on_vfs(const std::string& path,
                                                                        const std::string& vfs);
    ~RecordDb();
    RecordDb(const RecordDb&) = delete;
    RecordDb& operator=(const RecordDb&) = delete;

    // How long a read waits for a reader when none may be opened.
    static constexpr std::chrono::milliseconds kReaderWait{200};
    // What get_at_most() found: the text (none: no record has this sid), or
    // that it is larger than asked (`larger`), left unread.
    struct AtMost {
        std::optional<std::string> text;
        bool larger = false;
    };
    // The stored text of the record `sid`, read only when it is at most
    // `largest` bytes: its size is read first, from the row's head, so a
    // larger text is left unread. A read waits up to `wait` for a reader
    // (see above; none: only a reader at hand will do).
    Expected<AtMost, ReadFailure> get_at_most(
        const RecordKind& kind, std::string_view sid, std::size_t largest,
        std::chrono::milliseconds wait = std::chrono::milliseconds::zero());
    // The same for a text of any size: the text, or nullopt when no record
    // has this sid.
    Expected<std::optional<std::string>, ReadFailure> get(
        const RecordKind& kind, std::string_view sid, std::chrono::milliseconds wait = kReaderWait);
    // Hands `each` the sids of the kind in creation order, read from an
    // index in that order (no sort), each valid during its call only: a
    // list of many records is copied once, where it goes.
    Expected<Ok, ReadFailure> list_each(const RecordKind& kind,
                                        const std::function<void(std::string_view sid)>& each,
                                        std::chrono::milliseconds wait = kReaderWait);
    // The same sids, held.
    Expected<std::vector<std::string>, ReadFailure> list(
        const RecordKind& kind, std::chrono::milliseconds wait = kReaderWait);
    // The statement a list runs, the kind as its parameters 1 to 3.
    static constexpr const char* kListStatement =
        "SELECT sid FROM records WHERE context = ?1 AND domain = ?2 AND type = ?3 ORDER BY seq";
    // Runs `writes` in one transaction on the writing connection and commits
    // it: the writes that succeeded are durable once this returns Ok. On an
    // error none of them is kept (the transaction could not start, was lost
    // to a failed write, or its commit was refused before anything of it was
    // whole on disk) unless the error says it may be: the commit was written
    // but not confirmed (a failed flush). Serialised with every other write.
    Expected<Ok, CommitFailure> write_together(const std::function<void(WriteBatch&)>& writes);
    // How a copy of the log into the database runs; the log copier
    // (log_copier.hpp) says when each is used.
    enum class CopyKind {
        // A passive checkpoint: takes no write lock and waits for no one,
        // so commits go on meanwhile.
        Beside,
        // A restarting one: takes the write lock, and waits for the reads
        // begun before it while `keep_waiting` says so, so that the next
        // write starts the log over.
        StartOver,
        // A truncating one that waits for no one: the log's file emptied.
        // It takes the write lock and flushes the database for what is
        // left to copy, so it is run with nothing left.
        CutBack,
    };
    // What one copy came to. A copy a read's snapshot held back ended well
    // but left part of the log to copy, or a read still on it; a failed one
    // (a full disk, a file-size limit, a failed flush) copied nothing for
    // good, and says why.
    struct LogCopy {
        bool whole = false;              // every frame of the log is in the database
        bool starts_over = false;        // and no read holds any of it (CutBack: emptied)
        std::uint64_t copied_bytes = 0;  // of the log's frames, in the database by now
        std::optional<std::string> failure;
    };
    // Copies the log's committed writes into the database, on a connection
    // of its own (opened with the writer). One copy at a time; any thread.
    LogCopy copy_log_into_database(CopyKind kind = CopyKind::Beside,
                                   const std::function<bool()>& keep_waiting = {});
    // The size the log's file is cut back to each time it starts over
    // (none until asked: it keeps its largest).
    void keep_log_file_at(std::uint64_t bytes);
    // Whether a write failed writing a file (a full disk, a file-size limit)
    // since the last time this was asked: the log copier then owes a copy,
    // so the log may start over instead of failing every write after.
    bool take_file_write_failure() { return file_write_failed_.exchange(false); }
    // The log's size after the last commit, as the commit left it (SQLite's
    // own copying is off: the log grows until a copy lets it start over).
    std::uint64_t log_bytes() const;
    // The size of the log's file now (0 when there is none).
    std::uint64_t log_file_bytes() const;

    // From now on the readers are counted in `descriptors`, and no more of
    // them are kept idle than may read at once; the idle readers opened
    // before are closed. Null: counted no more (the idle readers close),
    // before `descriptors` goes. Only while no read runs.
    void count_readers_in(Descriptors* descriptors);

    // One SQLite connection with its prepared statements (defined with the
    // code that opens them).
    struct Connection;

  private:
    friend class WriteBatch;
    RecordDb(std::string path, std::string vfs, std::unique_ptr<Connection> writer);
    // A reading connection from the pool (a new one when none is idle), back
    // to the pool when the lease ends.
    struct ReaderLease;
    Expected<ReaderLease, ReadFailure> lease_reader(std::chrono::milliseconds wait);
    // A reader from the idle ones, under readers_mutex_.
    std::unique_ptr<Connection> idle_reader();
    std::string next_candidate_sid(int attempt);

    std::string path_;
    std::string vfs_;         // empty: SQLite's default
    std::mutex write_mutex_;  // the writer, its statements and random_
    std::unique_ptr<Connection> writer_;
    std::atomic<int> log_frames_{0};  // set by the writer's commits
    int page_bytes_ = 4096;
    std::mutex copy_mutex_;  // copier_, one copy at a time
    // Null for a database in memory, which has no log.
    std::unique_ptr<Connection> copier_;
    std::mt19937_64 random_;
    std::atomic<bool> file_write_failed_{false};
    std::mutex readers_mutex_;
    std::vector<std::unique_ptr<Connection>> idle_readers_;  // under readers_mutex_
    std::condition_variable reader_back_;
    Descriptors* descriptors_ = nullptr;
};

// The writes of one transaction (see RecordDb::write_together). A write that
// fails leaves the others in place unless it ended the transaction; then
// every later one fails too.
class WriteBatch {
  public:
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;

    // Stores the text under `sid`, replacing the record held there (which
    // keeps its place in the creation order).
    Expected<Ok, std::string> put(const RecordKind& kind, std::string_view sid,
                                  std::string_view text);
    // Stores a new record under a fresh random sid, unique within the kind:
    // `text` under `chosen` (from new_sid()) unless another record holds that
    // sid, else `text_for` builds the text for the sid found instead. So the
    // text of megabytes is made where the request is checked, and nothing is
    // copied here unless the sid chosen there was taken.
    Expected<std::string, std::string> create(
        const RecordKind& kind, const std::string& chosen, std::string_view text,
        const std::function<std::string(const std::string&)>& text_for);

    // A sid for a new record, chosen off the writer (any thread): four
    // characters of base 36, never "0000".
    static std::string new_sid();

  private:
    friend class RecordDb;
    explicit WriteBatch(RecordDb& db) : db_(db) {}
    // The error of a failed step, noting when it ended the transaction.
    std::string failure(std::string_view what);

    RecordDb& db_;
    std::optional<std::string> lost_;  // why the transaction ended early
};

}  // namespace zorv::vadu
