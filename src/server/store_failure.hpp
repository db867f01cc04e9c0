#pragma once
// A page that cannot be drawn whole because the record store failed one of
// its calls (store/read_failures.hpp) throws StoreFailure; the application
// answers it with 503, the router's store-failure answer (the page shell
// with a message, or a JSON error under /api/) and Retry-After, instead of a
// page that would look complete with records missing.
//
//   auto persons = records_or_store_failure(load_all_persons(store, context));

#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/app_error.hpp"
#include "core/expected.hpp"

namespace zorv {

class StoreFailure : public std::runtime_error {
  public:
    explicit StoreFailure(AppError error)
        : std::runtime_error(error.log_text()), error_(std::move(error)) {}
    const AppError& error() const { return error_; }

  private:
    AppError error_;
};

// Seconds a client is asked to wait before trying a failed page again.
inline constexpr std::string_view kStoreRetryAfterSeconds = "5";

// What the visitor is told, the error's text(): for a save that may have
// been kept, that it may have been and where to look before saving again
// (save_outcome_unknown_text); otherwise "The record store did not answer in
// time, please try again" after a time limit, else "The record store is not
// available right now, please try again" (store_unavailable_text). The cause
// goes to the log only.
std::string_view store_failure_message(const AppError& error);

// Throws StoreFailure when `error` is the store's (AppError::is_store_failure).
inline void throw_if_store_failed(const AppError& error) {
    if (error.is_store_failure()) throw StoreFailure(error);
}

// The loaded value; a store failure throws StoreFailure and any other error
// std::runtime_error (a 500).
template <class T>
T records_or_store_failure(Expected<T, AppError> loaded) {
    if (loaded) return std::move(*loaded);
    throw_if_store_failed(loaded.error());
    throw std::runtime_error(loaded.error().text());
}

}  // namespace zorv
