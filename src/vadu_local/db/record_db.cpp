#include "vadu_local/db/record_db.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/sid.hpp"

namespace zorv::vadu {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS records (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    context TEXT NOT NULL,
    domain TEXT NOT NULL,
    type TEXT NOT NULL,
    sid TEXT NOT NULL,
    text TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (context, domain, type, sid)
);
-- A kind's records in their order, with their sids: a list reads this
-- index alone, in order, and sorts nothing (a sort would spill to a
-- temporary file: a descriptor no count knows).
CREATE INDEX IF NOT EXISTS records_in_order ON records (context, domain, type, seq, sid);
)sql";

std::int64_t now_unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class Statement {
  public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    int prepare(sqlite3* db, const char* sql) {
        return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    }
    // Binds the kind as the first three parameters.
    void bind_kind(const RecordKind& kind) {
        bind_text(1, kind.context);
        bind_text(2, kind.domain);
        bind_text(3, kind.type);
    }
    // SQLite reads the text in place, never copying it (a record text may be
    // megabytes): every use steps and resets its statement (ResetOnExit)
    // while the text it bound is still there.
    void bind_text(int index, std::string_view text) {
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    void bind_int(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    int step() { return sqlite3_step(stmt_); }
    std::int64_t column_int(int index) { return sqlite3_column_int64(stmt_, index); }
    // Valid until the next step or reset.
    std::string_view column_view(int index) {
        auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        return std::string_view(data ? data : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    // Ready for the next use, with its bindings cleared.
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    void finalize() {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Four characters while there is room (1.7 million sids), then five, then six.
std::string candidate_sid(std::mt19937_64& random, int attempt) {
    constexpr std::uint64_t k36_4 = 36ull * 36 * 36 * 36;
    std::size_t width = attempt < 16 ? 4 : attempt < 32 ? 5 : 6;
    std::uint64_t low = width == 4 ? 1 : width == 5 ? k36_4 : k36_4 * 36;  // never "0000"
    std::uint64_t high = width == 4 ? k36_4 : width == 5 ? k36_4 * 36 : k36_4 * 36 * 36;
    std::uniform_int_distribution<std::uint64_t> pick(low, high - 1);
    return base36_encode(pick(random), width);
}

std::mt19937_64 seeded_random() {
    std::random_device device;
    return std::mt19937_64((static_cast<std::uint64_t>(device()) << 32) ^ device());
}

// Resets a statement when the operation leaves, whichever way.
struct ResetOnExit {
    Statement& statement;
    ~ResetOnExit() { statement.reset(); }
};

}  // namespace

struct RecordDb::Connection {
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        // The statements go before the connection they belong to.
        for (Statement* statement : {&find, &list, &update, &insert}) statement->finalize();
        sqlite3_close(db);
    }

    std::string error_text(std::string_view what) const {
        return fmt::format("{}: {}", what, sqlite3_errmsg(db));
    }

    sqlite3* db = nullptr;
    Statement find;  // a record's row, to read its size before its text
    Statement list;
    Statement update;  // the writer's only
    Statement insert;  // the writer's only
    // A reader's descriptors, counted while it is open (given back after
    // the destructor's body has closed it).
    Descriptors::ReaderHeld descriptors;
};

namespace {

// Opens one connection to the database file. The writer sets the file up
// (WAL, FULL sync, the schema) and prepares every statement; a reader only
// reads, and only prepares the reads. A connection is used by one thread at
// a time, so SQLite's own locking is left out.
Expected<std::unique_ptr<RecordDb::Connection>, std::string> open_connection(
    const std::string& path, const std::string& vfs, bool writer) {
    auto connection = std::make_unique<RecordDb::Connection>();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (writer ? SQLITE_OPEN_CREATE : 0);
    int rc =
        sqlite3_open_v2(path.c_str(), &connection->db, flags, vfs.empty() ? nullptr : vfs.c_str());
    if (rc != SQLITE_OK) {
        return unexpected(
            fmt::format("cannot open database {}: {}", path,
                        connection->db ? sqlite3_errmsg(connection->db) : sqlite3_errstr(rc)));
    }
    sqlite3* db = connection->db;
    sqlite3_busy_timeout(db, 5000);
    // WAL with FULL sync: a write is on disk before it is acknowledged, so it
    // survives the process and the machine going down. No commit copies the
    // log into the database (SQLite's automatic checkpoint): a thread of its
    // own does, off the writer's path.
    std::vector<const char*> setup = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                                      "PRAGMA wal_autocheckpoint=0", kSchema};
    // A reader's passing tables stay in memory: it opens no file beyond the
    // database and its log, the two its count holds.
    if (!writer) setup = {"PRAGMA query_only=1", "PRAGMA temp_store=MEMORY"};
    for (const char* sql : setup) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = fmt::format("cannot set up database {}: {}", path,
                                           message ? message : sqlite3_errmsg(db));
            sqlite3_free(message);
            return unexpected(std::move(text));
        }
    }
    std::vector<std::pair<Statement*, const char*>> statements = {
        {&connection->find,
         "SELECT seq FROM records WHERE context = ?1 AND domain = ?2 AND type = ?3 AND sid = ?4"},
        {&connection->list, RecordDb::kListStatement},
    };
    if (writer) {
        statements.push_back({&connection->update,
                              "UPDATE records SET text = ?5, updated_at = ?6 "
                              "WHERE context = ?1 AND domain = ?2 AND type = ?3 AND sid = ?4"});
        statements.push_back(
            {&connection->insert,
             "INSERT INTO records (context, domain, type, sid, text, created_at, updated_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)"});
    }
    for (auto [statement, sql] : statements) {
        if (statement->prepare(db, sql) != SQLITE_OK)
            return unexpected(connection->error_text("cannot prepare statement"));
    }
    return connection;
}

// The copier's file layer over `base`: as the base in every call but one,
// a flush of the log, which it skips. Every frame a copy reads was flushed
// by the commit that wrote it (synchronous=FULL flushes the log before its
// index shows the commit), so SQLite's flush of the log as a copy begins
// writes nothing; the copy's flush of the database before the log may
// start over is kept. Half a copy's flushes, and of the writer's stall.
namespace copier_layer {

struct File {
    sqlite3_file head;
    bool log;
    sqlite3_file* base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* of(sqlite3_file* file) {
    return reinterpret_cast<File*>(file);
}

// The layer's calls but xOpen are the base's own, as its own data.
struct Layer {
    sqlite3_vfs vfs;
    sqlite3_vfs* base;
    char name[128];
};

sqlite3_vfs* base_of(sqlite3_vfs* layer) {
    return reinterpret_cast<Layer*>(layer)->base;
}

sqlite3_io_methods make_methods() {
    sqlite3_io_methods m{};
    m.iVersion = 3;
    m.xClose = [](sqlite3_file* f) { return of(f)->base()->pMethods->xClose(of(f)->base()); };
    m.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
        return of(f)->base()->pMethods->xRead(of(f)->base(), data, amount, offset);
    };
    m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
        return of(f)->base()->pMethods->xWrite(of(f)->base(), data, amount, offset);
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
        return of(f)->base()->pMethods->xTruncate(of(f)->base(), size);
    };
    m.xSync = [](sqlite3_file* f, int flags) {
        if (of(f)->log) return SQLITE_OK;
        return of(f)->base()->pMethods->xSync(of(f)->base(), flags);
    };
    m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
        return of(f)->base()->pMethods->xFileSize(of(f)->base(), size);
    };
    m.xLock = [](sqlite3_file* f, int lock) {
        return of(f)->base()->pMethods->xLock(of(f)->base(), lock);
    };
    m.xUnlock = [](sqlite3_file* f, int lock) {
        return of(f)->base()->pMethods->xUnlock(of(f)->base(), lock);
    };
    m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
        return of(f)->base()->pMethods->xCheckReservedLock(of(f)->base(), out);
    };
    m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return of(f)->base()->pMethods->xFileControl(of(f)->base(), op, arg);
    };
    m.xSectorSize = [](sqlite3_file* f) {
        return of(f)->base()->pMethods->xSectorSize(of(f)->base());
    };
    m.xDeviceCharacteristics = [](sqlite3_file* f) {
        return of(f)->base()->pMethods->xDeviceCharacteristics(of(f)->base());
    };
    m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        return of(f)->base()->pMethods->xShmMap(of(f)->base(), page, size, extend, out);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
        return of(f)->base()->pMethods->xShmLock(of(f)->base(), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) { of(f)->base()->pMethods->xShmBarrier(of(f)->base()); };
    m.xShmUnmap = [](sqlite3_file* f, int remove) {
        return of(f)->base()->pMethods->xShmUnmap(of(f)->base(), remove);
    };
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
        return of(f)->base()->pMethods->xFetch(of(f)->base(), offset, amount, out);
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
        return of(f)->base()->pMethods->xUnfetch(of(f)->base(), offset, page);
    };
    return m;
}

int open(sqlite3_vfs* layer, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    static const sqlite3_io_methods methods = make_methods();
    File* own = of(file);
    own->head.pMethods = nullptr;
    own->log = (flags & SQLITE_OPEN_WAL) != 0;
    sqlite3_vfs* base = base_of(layer);
    const int rc = base->xOpen(base, name, own->base(), flags, out_flags);
    if (rc != SQLITE_OK || own->base()->pMethods == nullptr) return rc;
    own->head.pMethods = &methods;
    return SQLITE_OK;
}

// The layer's name over the file layer `base` (empty: SQLite's default),
// registered once; null when there is no such base.
const char* over(const std::string& base_name) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<Layer>> layers;
    std::lock_guard lock(mutex);
    std::unique_ptr<Layer>& layer = layers[base_name];
    if (layer) return layer->name;
    sqlite3_vfs* base = sqlite3_vfs_find(base_name.empty() ? nullptr : base_name.c_str());
    if (!base) return nullptr;
    layer = std::make_unique<Layer>(Layer{*base, base, {}});
    fmt::format_to_n(layer->name, sizeof layer->name - 1, "zorv_log_copier_over_{}", base->zName);
    layer->vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    layer->vfs.zName = layer->name;
    layer->vfs.pNext = nullptr;
    layer->vfs.xOpen = open;
    sqlite3_vfs_register(&layer->vfs, 0);
    return layer->name;
}

}  // namespace copier_layer

// Opens the connection that copies the log into the database: its flushes
// of the database as FULL as the writer's, through the copier's file layer;
// reading the journal mode opens the log, which a checkpoint needs.
Expected<std::unique_ptr<RecordDb::Connection>, std::string> open_copier(const std::string& path,
                                                                         const std::string& vfs) {
    auto connection = std::make_unique<RecordDb::Connection>();
    const char* layer = copier_layer::over(vfs);
    if (!layer)
        return unexpected(fmt::format("cannot open database {}: no file layer {}", path, vfs));
    int rc = sqlite3_open_v2(path.c_str(), &connection->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, layer);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(connection->db, "PRAGMA synchronous=FULL; PRAGMA journal_mode=WAL",
                          nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return unexpected(
            fmt::format("cannot open database {} to copy its log: {}", path,
                        connection->db ? sqlite3_errmsg(connection->db) : sqlite3_errstr(rc)));
    }
    return connection;
}

// The database's page size: what a frame of its log holds beside its header.
int page_bytes(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    int bytes = 4096;
    if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        bytes = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return bytes;
}

// Notes the log's frames after each of the writer's commits.
int note_log_frames(void* frames, sqlite3*, const char*, int log_frames) {
    static_cast<std::atomic<int>*>(frames)->store(log_frames);
    return SQLITE_OK;
}

// An in-memory database is one per connection: its reads stay on the writer.
bool is_file_database(const std::string& path) {
    return !path.empty() && path != ":memory:";
}

// Idle reading connections kept while the readers are not counted; more are
// opened while more reads run at once.
constexpr std::size_t kMaxIdleReaders = 64;
// A read that could not have a reader: a failure to open one says what failed.
ReadFailure failed_to_lease(std::string_view what, ReadFailure failure) {
    if (!failure.busy) failure.text = fmt::format("{}: {}", what, failure.text);
    return failure;
}

// How often a read that waits for a reader looks for descriptors freed.
constexpr std::chrono::milliseconds kReaderWaitStep{10};

}  // namespace

struct RecordDb::ReaderLease {
    RecordDb* db = nullptr;
    std::unique_ptr<Connection> reader;        // a pooled reader ...
    std::unique_lock<std::mutex> writer_lock;  // ... or the writer, locked
    Connection* connection = nullptr;

    ReaderLease() = default;
    ReaderLease(ReaderLease&&) = default;
    ReaderLease& operator=(ReaderLease&&) = delete;
    ~ReaderLease() {
        if (!reader) return;
        std::unique_lock lock(db->readers_mutex_);
        const std::size_t most =
            db->descriptors_ ? db->descriptors_->readers_at_most() : kMaxIdleReaders;
        if (db->idle_readers_.size() >= most) return;  // closed, its descriptors given back
        db->idle_readers_.push_back(std::move(reader));
        lock.unlock();
        db->reader_back_.notify_one();
    }
};

RecordDb::RecordDb(std::string path, std::string vfs, std::unique_ptr<Connection> writer)
    : path_(std::move(path)), vfs_(std::move(vfs)), writer_(std::move(writer)) {
    random_ = seeded_random();
}

RecordDb::~RecordDb() = default;

Expected<std::unique_ptr<RecordDb>, std::string> RecordDb::open(const std::string& path) {
    return open_on_vfs(path, std::string());
}

Expected<std::unique_ptr<RecordDb>, std::string> RecordDb::open_on_vfs(const std::string& path,
                                                                       const std::string& vfs) {
    // The folder of a new database is made as needed.
    std::error_code dir_error;
    if (auto dir = std::filesystem::path(path).parent_path(); !dir.empty())
        std::filesystem::create_directories(dir, dir_error);
    auto writer = open_connection(path, vfs, true);
    if (!writer) return unexpected(std::move(writer).error());
    std::unique_ptr<RecordDb> db(new RecordDb(path, vfs, std::move(*writer)));
    sqlite3* writing = db->writer_->db;
    sqlite3_wal_hook(writing, note_log_frames, &db->log_frames_);
    db->page_bytes_ = page_bytes(writing);
    // Opened now, with the writer, so its descriptors are among those the
    // store has before it counts them.
    if (is_file_database(path)) {
        auto copier = open_copier(path, vfs);
        if (!copier) return unexpected(std::move(copier).error());
        db->copier_ = std::move(*copier);
    }
    // One reader up front proves readers can be opened at all.
    if (is_file_database(path)) {
        auto reader = db->lease_reader(kReaderWait);
        if (!reader) return unexpected(std::move(reader).error().text);
    }
    return db;
}

void RecordDb::count_readers_in(Descriptors* descriptors) {
    std::vector<std::unique_ptr<Connection>> closing;
    std::lock_guard lock(readers_mutex_);
    closing.swap(idle_readers_);
    descriptors_ = descriptors;
}

std::unique_ptr<RecordDb::Connection> RecordDb::idle_reader() {
    if (idle_readers_.empty()) return nullptr;
    auto reader = std::move(idle_readers_.back());
    idle_readers_.pop_back();
    return reader;
}

Expected<RecordDb::ReaderLease, ReadFailure> RecordDb::lease_reader(
    std::chrono::milliseconds wait) {
    ReaderLease lease;
    lease.db = this;
    if (!is_file_database(path_)) {
        // The writer may be committing: a read that may not wait does not.
        lease.writer_lock = wait > std::chrono::milliseconds::zero()
                                ? std::unique_lock(write_mutex_)
                                : std::unique_lock(write_mutex_, std::try_to_lock);
        if (!lease.writer_lock)
            return unexpected(ReadFailure{true, "the database is being written"});
        lease.connection = writer_.get();
        return lease;
    }
    std::optional<Descriptors::ReaderHeld> counted;
    {
        std::unique_lock lock(readers_mutex_);
        lease.reader = idle_reader();
        // Short of descriptors, a reader another read gives back is the
        // one to have; descriptors a closing connection frees will do too.
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!lease.reader && descriptors_ && !(counted = descriptors_->take_for_a_reader())) {
            if (std::chrono::steady_clock::now() >= until) {
                return unexpected(ReadFailure{
                    true, fmt::format("too few file descriptors are left to read the database: "
                                      "{} of {} are open, {} by its {} readers in use",
                                      descriptors_->in_use(), descriptors_->limit(),
                                      descriptors_->readers_open() * Descriptors::kPerReader,
                                      descriptors_->readers_open())});
            }
            reader_back_.wait_for(lock, kReaderWaitStep);
            lease.reader = idle_reader();
        }
    }
    if (!lease.reader) {
        auto opened = open_connection(path_, vfs_, false);
        if (!opened) return unexpected(ReadFailure{false, std::move(opened).error()});
        lease.reader = std::move(*opened);
        if (counted) lease.reader->descriptors = std::move(*counted);
    }
    lease.connection = lease.reader.get();
    return lease;
}

Expected<RecordDb::AtMost, ReadFailure> RecordDb::get_at_most(const RecordKind& kind,
                                                              std::string_view sid,
                                                              std::size_t largest,
                                                              std::chrono::milliseconds wait) {
    auto lease = lease_reader(wait);
    if (!lease) return unexpected(failed_to_lease("read failed", std::move(lease).error()));
    Connection& connection = *lease->connection;
    // The row is found from the index alone; a handle on its text reads the
    // text's size from the row's head, and the text only when it is small.
    // The statement stays open meanwhile, so both read one snapshot.
    Statement& find = connection.find;
    ResetOnExit reset{find};
    find.bind_kind(kind);
    find.bind_text(4, sid);
    int rc = find.step();
    if (rc == SQLITE_DONE) return AtMost{};
    if (rc != SQLITE_ROW)
        return unexpected(ReadFailure{false, connection.error_text("read failed")});
    sqlite3_blob* blob = nullptr;
    rc = sqlite3_blob_open(connection.db, "main", "records", "text", find.column_int(0), 0, &blob);
    struct CloseOnExit {
        sqlite3_blob*& blob;
        ~CloseOnExit() { sqlite3_blob_close(blob); }
    } close{blob};
    if (rc != SQLITE_OK)
        return unexpected(ReadFailure{false, connection.error_text("read failed")});
    const auto bytes = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
    if (bytes > largest) return AtMost{std::nullopt, true};
    std::string text(bytes, '\0');
    if (sqlite3_blob_read(blob, text.data(), static_cast<int>(bytes), 0) != SQLITE_OK)
        return unexpected(ReadFailure{false, connection.error_text("read failed")});
    return AtMost{std::move(text), false};
}

Expected<std::optional<std::string>, ReadFailure> RecordDb::get(const RecordKind& kind,
                                                                std::string_view sid,
                                                                std::chrono::milliseconds wait) {
    auto found = get_at_most(kind, sid, std::numeric_limits<std::size_t>::max(), wait);
    if (!found) return unexpected(std::move(found).error());
    return std::move(found->text);
}

Expected<Ok, ReadFailure> RecordDb::list_each(const RecordKind& kind,
                                              const std::function<void(std::string_view sid)>& each,
                                              std::chrono::milliseconds wait) {
    auto lease = lease_reader(wait);
    if (!lease) return unexpected(failed_to_lease("list failed", std::move(lease).error()));
    Connection& connection = *lease->connection;
    Statement& list = connection.list;
    ResetOnExit reset{list};
    list.bind_kind(kind);
    int rc;
    while ((rc = list.step()) == SQLITE_ROW) each(list.column_view(0));
    if (rc != SQLITE_DONE)
        return unexpected(ReadFailure{false, connection.error_text("list failed")});
    return Ok{};
}

Expected<std::vector<std::string>, ReadFailure> RecordDb::list(const RecordKind& kind,
                                                               std::chrono::milliseconds wait) {
    std::vector<std::string> sids;
    auto listed = list_each(
        kind, [&](std::string_view sid) { sids.emplace_back(sid); }, wait);
    if (!listed) return unexpected(std::move(listed).error());
    return sids;
}

namespace {

// Runs one statement that returns no rows, such as BEGIN or COMMIT.
Expected<Ok, std::string> execute(RecordDb::Connection& connection, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(connection.db, sql, nullptr, nullptr, &message) == SQLITE_OK) return Ok{};
    std::string text = fmt::format("{} failed: {}", sql, message ? message : "unknown error");
    sqlite3_free(message);
    return unexpected(std::move(text));
}

// Whether a COMMIT that failed with `extended_code` may have left its
// transaction whole on disk. It cannot when the write lock was not had
// (busy, locked), nor when writing the log failed (a full disk, a file-size
// limit): the commit mark is the last thing written, so it is missing or
// torn and recovery drops the rest. Any other failure, a failed flush above
// all, may come after the commit mark was written.
bool commit_may_be_kept(int extended_code) {
    switch (extended_code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_FULL:
            return false;
        default:
            return extended_code != SQLITE_IOERR_WRITE;
    }
}

CommitFailure not_kept(std::string text) {
    return CommitFailure{false, std::move(text)};
}

// Whether a step failed writing a file: a full disk, a file-size limit.
bool is_file_write_failure(int extended_code) {
    return (extended_code & 0xff) == SQLITE_FULL || extended_code == SQLITE_IOERR_WRITE;
}

}  // namespace

Expected<Ok, CommitFailure> RecordDb::write_together(
    const std::function<void(WriteBatch&)>& writes) {
    std::lock_guard lock(write_mutex_);
    Connection& writer = *writer_;
    // IMMEDIATE: the write lock is taken now, so no write of the group can
    // meet another process holding it.
    if (auto begun = execute(writer, "BEGIN IMMEDIATE"); !begun)
        return unexpected(not_kept(std::move(begun).error()));
    WriteBatch batch(*this);
    try {
        writes(batch);
    } catch (...) {
        if (!sqlite3_get_autocommit(writer.db)) (void)execute(writer, "ROLLBACK");
        throw;
    }
    if (batch.lost_) return unexpected(not_kept(*batch.lost_));
    auto committed = execute(writer, "COMMIT");
    if (committed) return Ok{};
    const int code = sqlite3_extended_errcode(writer.db);
    if (is_file_write_failure(code)) file_write_failed_ = true;
    CommitFailure failure{commit_may_be_kept(code), std::move(committed).error()};
    // A commit that failed may leave the transaction open (a busy lock).
    if (!sqlite3_get_autocommit(writer.db)) (void)execute(writer, "ROLLBACK");
    return unexpected(std::move(failure));
}

void RecordDb::keep_log_file_at(std::uint64_t bytes) {
    std::lock_guard lock(write_mutex_);
    (void)execute(*writer_, fmt::format("PRAGMA journal_size_limit={}", bytes).c_str());
}

std::uint64_t RecordDb::log_bytes() const {
    // A frame is a page and its 24-byte header.
    return static_cast<std::uint64_t>(std::max(log_frames_.load(), 0)) *
           static_cast<std::uint64_t>(page_bytes_ + 24);
}

std::uint64_t RecordDb::log_file_bytes() const {
    std::error_code missing;
    const auto bytes = std::filesystem::file_size(path_ + "-wal", missing);
    return missing ? 0 : static_cast<std::uint64_t>(bytes);
}

namespace {

// The busy handler of a copy that waits for reads: waits a little more
// while its caller says so.
int wait_while_asked(void* keep_waiting, int) {
    if (!(*static_cast<const std::function<bool()>*>(keep_waiting))()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return 1;
}

}  // namespace

RecordDb::LogCopy RecordDb::copy_log_into_database(CopyKind kind,
                                                   const std::function<bool()>& keep_waiting) {
    std::lock_guard lock(copy_mutex_);
    if (!copier_) return LogCopy{true, true, 0, std::nullopt};
    sqlite3* db = copier_->db;
    const int mode = kind == CopyKind::Beside      ? SQLITE_CHECKPOINT_PASSIVE
                     : kind == CopyKind::StartOver ? SQLITE_CHECKPOINT_RESTART
                                                   : SQLITE_CHECKPOINT_TRUNCATE;
    if (kind == CopyKind::StartOver && keep_waiting)
        sqlite3_busy_handler(db, wait_while_asked,
                             const_cast<std::function<bool()>*>(&keep_waiting));
    else
        sqlite3_busy_handler(db, nullptr, nullptr);
    const int frames_before = log_frames_.load();
    int log_frames = -1;
    int copied_frames = -1;
    const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, mode, &log_frames, &copied_frames);
    sqlite3_busy_handler(db, nullptr, nullptr);
    if (rc == SQLITE_OK || rc == SQLITE_BUSY) {
        LogCopy copy{log_frames == copied_frames, false,
                     static_cast<std::uint64_t>(std::max(copied_frames, 0)) *
                         static_cast<std::uint64_t>(page_bytes_ + 24),
                     std::nullopt};
        // A restarting copy ends well only with the whole log copied and no
        // read on it; a passive one says nothing of the reads.
        copy.starts_over = rc == SQLITE_OK && kind != CopyKind::Beside;
        // An emptied log holds none of the frames the last commit left,
        // unless a commit came since.
        int frames = frames_before;
        if (copy.starts_over && kind == CopyKind::CutBack)
            log_frames_.compare_exchange_strong(frames, 0);
        return copy;
    }
    // The system's own word names the cause (EFBIG, ENOSPC) where SQLite's
    // says only "disk I/O error".
    std::string text = sqlite3_errmsg(db);
    if (const int error = sqlite3_system_errno(db); error != 0)
        text += fmt::format(" ({})", std::generic_category().message(error));
    return LogCopy{false, false, 0, std::move(text)};
}

std::string WriteBatch::failure(std::string_view what) {
    std::string text = db_.writer_->error_text(what);
    if (is_file_write_failure(sqlite3_extended_errcode(db_.writer_->db)))
        db_.file_write_failed_ = true;
    // A full disk or an I/O error can roll the whole transaction back.
    if (!lost_ && sqlite3_get_autocommit(db_.writer_->db))
        lost_ = "the transaction was rolled back: " + text;
    return text;
}

Expected<Ok, std::string> WriteBatch::put(const RecordKind& kind, std::string_view sid,
                                          std::string_view text) {
    if (lost_) return unexpected(*lost_);
    RecordDb::Connection& writer = *db_.writer_;
    std::int64_t now = now_unix_seconds();
    {
        Statement& update = writer.update;
        ResetOnExit reset{update};
        update.bind_kind(kind);
        update.bind_text(4, sid);
        update.bind_text(5, text);
        update.bind_int(6, now);
        if (update.step() != SQLITE_DONE) return unexpected(failure("update failed"));
        if (sqlite3_changes(writer.db) > 0) return Ok{};
    }
    // Holding the writer, no one else can insert this sid between the steps.
    Statement& insert = writer.insert;
    ResetOnExit reset{insert};
    insert.bind_kind(kind);
    insert.bind_text(4, sid);
    insert.bind_text(5, text);
    insert.bind_int(6, now);
    if (insert.step() != SQLITE_DONE) return unexpected(failure("insert failed"));
    return Ok{};
}

std::string RecordDb::next_candidate_sid(int attempt) {
    return candidate_sid(random_, attempt);
}

std::string WriteBatch::new_sid() {
    thread_local std::mt19937_64 random = seeded_random();
    return candidate_sid(random, 0);
}

Expected<std::string, std::string> WriteBatch::create(
    const RecordKind& kind, const std::string& chosen, std::string_view text,
    const std::function<std::string(const std::string&)>& text_for) {
    if (lost_) return unexpected(*lost_);
    RecordDb::Connection& writer = *db_.writer_;
    Statement& insert = writer.insert;
    // The chosen sid is the first attempt's; the later ones are this thread's.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string sid = attempt == 0 ? chosen : db_.next_candidate_sid(attempt);
        std::string made;
        if (attempt > 0) made = text_for(sid);
        ResetOnExit reset{insert};
        insert.bind_kind(kind);
        insert.bind_text(4, sid);
        insert.bind_text(5, attempt == 0 ? text : std::string_view(made));
        insert.bind_int(6, now_unix_seconds());
        int rc = insert.step();
        if (rc == SQLITE_DONE) return sid;
        // A taken sid fails only its own statement; try another.
        if ((sqlite3_extended_errcode(writer.db) & 0xff) != SQLITE_CONSTRAINT)
            return unexpected(failure("insert failed"));
    }
    return unexpected(std::string("no free sid found"));
}

}  // namespace zorv::vadu
