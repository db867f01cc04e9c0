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

// Whether the store answered the read of one record with an error reply of
// its own: any code but JSON-RPC's reserved failures of the call itself
// (-32700 parse error, -32600 invalid request, -32601 method not found,
// -32602 invalid params, -32603 internal error). The store's codes for a
// record it does not hold are its own choice, so every other code counts.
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
