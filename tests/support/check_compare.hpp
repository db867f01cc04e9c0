#pragma once
// The local record store's check of a request beside its reference check
// (RpcDispatcher::prepare vs. prepare_reference), each run to its end on
// the same database: a write is committed and its stored text read back.
//
// Every body is checked both ways the store reads one: as a body up to
// kKeptParserBytes (its texts copied out of the parser the thread keeps)
// and as a larger one (a parser of its own, whose block keeps the record
// text, a new record's sid written there), the second whatever its size
// (RpcDispatcher::reading_every_body_as_large). Both checks are made
// before either write runs, the large one first: the kept parser then
// reads the same body again while the large one's write still holds its
// text, as a checking thread goes on to the next request before the writer
// runs the last one.

#include <optional>
#include <string>
#include <string_view>

#include "vadu_local/db/record_db.hpp"

namespace zorv::testing {

// What one check of a request came to: its reply, and for a write that was
// kept, the text stored. A new record's sid (chosen at random) reads "SID".
struct CheckVerdict {
    std::string reply;
    std::optional<std::string> stored;
    bool operator==(const CheckVerdict&) const = default;
};

// Empty when both checks of `body` come to the reference's verdict; else
// the ones that differ.
std::string compare_checks(vadu::RecordDb& db, std::string_view domain,
                           const std::optional<std::string>& context, std::string_view body);

}  // namespace zorv::testing
