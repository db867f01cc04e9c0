#include "server/store_failure.hpp"

namespace zorv {

std::string_view store_failure_message(const AppError& error) {
    if (error.timed_out()) return "The record store did not answer in time, please try again";
    return "The record store is not available right now, please try again";
}

}  // namespace zorv
