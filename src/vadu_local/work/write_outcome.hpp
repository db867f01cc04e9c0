#pragma once
// What became of one write: the sid it was stored under once its group is
// durable, or why not, told apart by what the caller may assume about the
// database: nothing of it is kept, it may be kept, or it was never run.

#include <string>

#include "core/expected.hpp"
#include "vadu_local/db/record_db.hpp"

namespace zorv::vadu {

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

}  // namespace zorv::vadu
