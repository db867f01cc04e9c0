#pragma once
// The local record store's check of a request beside its reference check
// (RpcDispatcher::prepare vs. prepare_reference), each run to its end on
// the same database: a write is committed and its stored text read back.

#include <optional>
#include <string>
#include <string_view>

#include "vadu_local/record_db.hpp"
#include "vadu_local/rpc_dispatch.hpp"

namespace zorv::testing {

// What one check of a request came to: its reply, and for a write that was
// kept, the text stored. A new record's sid (chosen at random) reads "SID".
struct CheckVerdict {
    std::string reply;
    std::optional<std::string> stored;
    bool operator==(const CheckVerdict&) const = default;
};

// The verdict of `call`, made from `body`, run on `db`.
CheckVerdict verdict_of(vadu::PreparedCall call, vadu::RecordDb& db, std::string_view domain,
                        const std::optional<std::string>& context, std::string_view body);

// Empty when the two checks of `body` come to the same verdict; else both.
std::string compare_checks(vadu::RecordDb& db, std::string_view domain,
                           const std::optional<std::string>& context, std::string_view body);

}  // namespace zorv::testing
