/*
 * Sorts failed store calls into "not found" and "store unavailable". A RecordReadError is split by
 * kind first; a failed call then goes through store_said_missing, and what is left falls to
 * store_call_failure. write_outcome_unknown stands apart and judges writes only.
 */
#include "store/read_failures.hpp"

#include <string>

namespace zorv {

bool store_said_missing(const RpcError& error) {
    // The code alone is not enough: a -32001 that answers no call says nothing about the sid that
    // was read.
    return error.kind == RpcError::Kind::Rpc && error.code == kRecordNotFound &&
           !error.answers_no_call;
}

AppError read_failure(const RpcError& error, std::string_view entity, std::string_view sid) {
    // A sid that cannot even be written into a request names no record.
    if (store_said_missing(error) || error.kind == RpcError::Kind::Serialization)
        return AppError::not_found(std::string(entity), std::string(sid));
    return store_call_failure(error);
}

AppError read_failure(const RecordReadError& failed, std::string_view entity,
                      std::string_view sid) {
    if (failed.kind == RecordReadError::Kind::Unreadable)
        return AppError::not_found(std::string(entity), std::string(sid));
    return read_failure(failed.error, entity, sid);
}

bool write_outcome_unknown(const RpcError& error) {
    return error.outcome_unknown ||
           (error.kind == RpcError::Kind::Rpc && error.code == kWriteNotConfirmed);
}

AppError store_call_failure(const RpcError& error) {
    return AppError::store_unavailable(rpc_error_text(error), error.timed_out);
}

}  // namespace zorv
