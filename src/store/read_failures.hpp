#pragma once
// What a failed record-store call means to the pages. The store saying that
// a record is not there stays "not found" (a list may name a record that is
// gone by the time it is read); a call that the store did not answer (its
// time limit passed, the connection failed) or answered with a failure of
// its own is StoreUnavailable, so that no page shows fewer records than the
// store holds as if it were complete.

#include <string_view>

#include "core/app_error.hpp"
#include "store/rpc_transport.hpp"

namespace zorv {

// The record store's answer to the read of a record it does not hold
// (vadu-local's "Record not found: ..."), given as the error of the call's
// own id.
inline constexpr std::int32_t kRecordNotFound = -32001;

// Whether the store's error reply to the read of one record says that it
// does not hold it: only the error kRecordNotFound to the call's own id.
// Every other error reply (a refusal such as "Busy", an overload's 429 or
// 503, any other code, an error member without an integer code, one with a
// null id, which the store gives to a call it could not read) and a
// call that got no error reply at all (the time limit, a broken connection,
// an HTTP status outside 2xx, a reply that is no answer) is the store's
// failure to read, so that an unwell store never makes a record look
// deleted.
bool store_said_missing(const RpcError& error);

// The error of a failed read of the record `sid` of type `entity`
// ("Person"): NotFound when the store said it is not there (or the sid
// cannot be sent at all), StoreUnavailable otherwise.
AppError read_failure(const RpcError& error, std::string_view entity, std::string_view sid);

// Why the read of one record by its sid gave no record.
struct RecordReadError {
    enum class Kind {
        // The call failed: the transport's failure (an answer holding
        // another record than the one read, twice, included:
        // store/record_calls.hpp) or the store's error reply.
        Call,
        // The store answered a text that is no record of the type: no
        // marker line, unparsable or undecodable (Deserialization, with the
        // record reader's text).
        Unreadable,
    };
    Kind kind = Kind::Call;
    RpcError error;
};

// What a failed read by sid means, wherever it was made (a page, a list, the
// read a save makes of the stored record): NotFound when the store said it
// does not hold the record or answered a text that is no record of the type
// (as good as none), StoreUnavailable when it failed the read.
AppError read_failure(const RecordReadError& failed, std::string_view entity, std::string_view sid);

// The record store's answer to a write that it committed but could not
// confirm (its flush failed): it may have been kept.
inline constexpr std::int32_t kWriteNotConfirmed = -32003;

// Whether a failed write may have been carried out all the same: its
// request went out whole and no answer of the store's settled it
// (RpcError::outcome_unknown, store/call_outcome.hpp), or the store answered
// that it could not confirm it.
bool write_outcome_unknown(const RpcError& error);

// The error of a failed call that the store must answer whatever it holds
// (a list): StoreUnavailable with the transport's text.
AppError store_call_failure(const RpcError& error);

}  // namespace zorv
