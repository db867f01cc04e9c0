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
// (vadu-local's "Record not found: ...").
inline constexpr std::int32_t kRecordNotFound = -32001;

// The codes of JSON-RPC's reserved range (-32768 to -32000): its own
// failures of a call (-32700 parse error, -32600 invalid request, -32601
// method not found, -32602 invalid params, -32603 internal error) and the
// range it leaves to servers for theirs, where the local store answers
// -32000 (no context), -32003 (a write not confirmed) and -32004 (a call
// refused unrun: "Busy", "Stopping", "Timed out", "Client gone").
inline constexpr std::int32_t kFirstReservedCode = -32768;
inline constexpr std::int32_t kLastReservedCode = -32000;

// Whether the store's error reply to the read of one record says that it
// does not hold it. A store's error codes are its own choice, so any error
// reply says so but one that is known to say nothing about the record: a
// code of JSON-RPC's reserved range other than the local store's not-found
// code, -32001. Those, and a call that got no error reply at all (the time
// limit, a broken connection, an HTTP status outside 2xx, a reply that is
// no answer), are the store's failure to read.
bool store_said_missing(const RpcError& error);

// The error of a failed read of the record `sid` of type `entity`
// ("Person"): NotFound when the store said it is not there (or the sid
// cannot be sent at all), StoreUnavailable otherwise.
AppError read_failure(const RpcError& error, std::string_view entity, std::string_view sid);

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
