#pragma once
// JSON-RPC 2.0 methods of the local record store: "{domain}.{type}.get",
// ".set" and ".list" for the record types of each domain.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/expected.hpp"
#include "vadu_local/db/record_db.hpp"
#include "vadu_local/disk/disk_reserve.hpp"
#include "vadu_local/log_lines.hpp"
#include "vadu_local/work/request_members.hpp"
#include "vadu_local/work/work_pool.hpp"

namespace zorv::vadu {

// JSON-RPC error codes of this service.
namespace rpc_code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kMissingContext = -32000;
inline constexpr int kRecordNotFound = -32001;
// A write whose commit could not be confirmed: it may or may not be kept.
inline constexpr int kWriteNotConfirmed = -32003;
// A write refused before it ran (busy, waited too long, stopping): not kept.
inline constexpr int kWriteNotTaken = -32004;
// A read refused before it ran (busy, waited too long, its client gone,
// stopping): nothing read. One code with the writes not taken: either is
// safe to send again.
inline constexpr int kReadNotRun = -32004;
}  // namespace rpc_code

// What became of one write: the sid it was stored under once its group is
// durable, or why not, told apart by what the caller may assume about the
// database: nothing of it is kept, it may be kept, or it was never run.

struct WriteFailure {
    enum class Kind {
        NotKept,    // refused or rolled back: nothing of it is stored
        MayBeKept,  // its commit was written but not confirmed (a failed flush)
        Busy,       // too many writes were waiting: refused at once, never run
        TooLate,    // its group had not started within the wait limit: never run
        // its request's check ended past the wait limit: never run, and it
        // never waited for the disk
        CheckedTooLate,
        Stopping,    // the store stopped before its group started: never run
        ClientGone,  // its client closed the connection before its group started
        // a disk could not keep its record as the store writes it: refused
        // before it was handed to the writer, never run
        DiskShort,
    };
    Kind kind = Kind::NotKept;
    // For the log, never for the caller; but a DiskShort's, the numbers
    // that refused it, which the caller is told.
    std::string detail;
};

using WriteOutcome = Expected<std::string, WriteFailure>;

// The outcome of a write that ran (`ran`: its sid, or why its statement
// failed) in a group whose commit ended as `committed`.
inline WriteOutcome outcome_of(Expected<std::string, std::string> ran,
                               Expected<Ok, CommitFailure> committed) {
    using Kind = WriteFailure::Kind;
    if (!committed) {
        CommitFailure failure = std::move(committed).error();
        return unexpected(
            WriteFailure{failure.may_be_kept ? Kind::MayBeKept : Kind::NotKept, failure.text});
    }
    if (!ran) return unexpected(WriteFailure{Kind::NotKept, std::move(ran).error()});
    return std::move(*ran);
}

// Whether `domain` names one of the two record-store domains.
bool is_known_domain(std::string_view domain);

// The reply to a request the stop refused while it was still being read or
// checked, so its id is not known: never run, nothing of it kept.
std::string stopping_reply();
// The reply to a large request whose check the checking threads refused
// (its id not known either): it waited past the time its write may wait,
// its client closed the connection, or the store stopped; never run,
// nothing of it kept. Or its check failed in itself (out of memory).
std::string check_refused_reply(Refusal why);
// The reply to a large request refused for the store's own bounds
// (`cause` says which): it waited for room among the bodies held in memory
// past the time a write may wait, or its body would pass the bytes of
// bodies kept on disk at once. The rest of its body is never read, nothing
// of it kept.
std::string store_busy_reply(std::string_view cause);
// The reply to a request whose body came too slowly: nothing in its first
// second, or not whole by the end of the time its write may wait. The rest
// of it is never read, nothing of it kept.
std::string too_slow_reply();
// The reply to a request whose body the disk refused as it came (`why`: a
// full disk, the file-size limit): nothing of it kept.
std::string body_not_stored_reply(std::string_view why);
// The reply to a request whose check failed in itself (out of memory).
std::string internal_error_reply();

// A write a request asks for, checked and ready to run in a group of writes.
struct PendingWrite {
    // Runs the write within `batch`: the record's sid, or why storage failed.
    std::function<Expected<std::string, std::string>(WriteBatch& batch)> run;
    // The reply body once the write's group is durable (`outcome` is the
    // sid) or the write has failed or was never run.
    std::function<std::string(const WriteOutcome& outcome)> reply;
    // The claim on the disks of a large body's record, held until the
    // record is in the database (WriterThread), or given back with the
    // write when it is refused or fails.
    DiskReserve::Claim claim{};
    // The bytes of the record text it stores, for that claim.
    std::uint64_t record_bytes = 0;
};

// A read a request asks for, checked and ready to run on a database reader.
// An event loop tries it at once (try_now()), which may leave it unrun; a
// thread apart from the loops runs it (run()), which always answers, or
// refuses it unrun (refused()). Every reply carries the request's id.
class PendingRead {
  public:
    // What a read may cost: a list reads a whole kind, and a get of a large
    // record reads and escapes megabytes, so either is long; a get of a
    // small one is short.
    enum class Cost { Short, Long };
    // A try at once: the reply, or the cost the read has when it must run
    // apart (no reader at hand, or a larger record than `largest` bytes).
    using TryNow = std::function<std::variant<std::string, Cost>(std::size_t largest)>;
    using Run = std::function<std::string(std::chrono::milliseconds wait)>;
    using Refused = std::function<std::string(Refusal why)>;

    // `try_now` none: the read never runs at once (a list).
    PendingRead(Cost cost, TryNow try_now, Run run, Refused refused)
        : cost_(cost),
          try_now_(std::move(try_now)),
          run_(std::move(run)),
          refused_(std::move(refused)) {}

    Cost cost() const { return cost_; }
    // Runs the read at once when a reader is at hand and it is short, a get
    // reading its record only when at most `largest` bytes: its reply. None
    // when it has not run (no reader at hand; a list; a larger record, which
    // makes it long): run() it apart.
    std::optional<std::string> try_now(std::size_t largest);
    // Runs the read with a reader had within `wait`: its reply, a busy
    // refusal (logged) when none came in time.
    std::string run(std::chrono::milliseconds wait) const { return run_(wait); }
    // The reply to the read refused unrun: its time passed, its client
    // went, the store stopped; or it threw.
    std::string refused(Refusal why) const { return refused_(why); }

  private:
    Cost cost_;
    TryNow try_now_;
    Run run_;
    Refused refused_;
};

// What one request asks for: its reply body at once (refused requests), a
// read to run, or a write whose reply waits until the write is durable.
using PreparedCall = std::variant<std::string, PendingWrite, PendingRead>;

// How a record text is checked: by the canonical reader first (texts the
// record writer made; pelm_canonical.hpp), the TOML reader reading every
// other; or by the TOML reader alone, as the reference the first is held to.
enum class RecordCheck { CanonicalFirst, TomlReaderOnly };

class RpcDispatcher {
  public:
    // `log`, when given, takes the busy refusals of reads and the storage
    // errors of writes, at most a line a second for each cause; else each
    // is logged.
    explicit RpcDispatcher(RecordDb& db, LogThrottle* log = nullptr) : db_(db), log_(log) {}
    // A dispatcher whose prepare() reads every body as one over
    // kKeptParserBytes (read_request_as_large), for the tests that hold the
    // large body's path to the reference with bodies of any size. The store
    // never builds one.
    static RpcDispatcher reading_every_body_as_large(RecordDb& db);

    // Reads and checks one request body sent to the endpoint of `domain`
    // (`context` is the X-Zorv-Context header).
    // The body is read by simdjson, in place: it needs kBodyPadding bytes of
    // spare capacity past its text, and is moved to a larger block first
    // when it has less. A write keeps its record text
    // where the check left it; the body itself is not kept.
    PreparedCall prepare(std::string_view domain, const std::optional<std::string>& context,
                         std::string& body);
    // The same for a body held elsewhere: copied first.
    PreparedCall prepare(std::string_view domain, const std::optional<std::string>& context,
                         std::string_view body);
    // The same call as the store made it with its earlier readers alone
    // (nlohmann/json, then the TOML reader): the reference whose verdicts,
    // replies and stored texts prepare() keeps, for the tests that compare
    // the two.
    PreparedCall prepare_reference(std::string_view domain,
                                   const std::optional<std::string>& context,
                                   std::string_view body);

  private:
    RpcDispatcher(RecordDb& db, bool every_body_large)
        : db_(db), every_body_large_(every_body_large) {}

    RecordDb& db_;
    LogThrottle* log_ = nullptr;
    bool every_body_large_ = false;
};

}  // namespace zorv::vadu
