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

// Whether the store answered the read of one record that it does not hold
// it: its not-found code, and no other. Any other error reply (JSON-RPC's
// own failures of the call, the store's refusals "Busy" and "Stopping"
// (-32004, sent with a null id to a request it stopped reading), -32003, a
// code it has not said) tells nothing about the record: the store failed
// the read.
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
