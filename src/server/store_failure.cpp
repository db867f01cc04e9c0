#include "server/store_failure.hpp"

namespace zorv {

std::string_view store_failure_message(const AppError& error) {
    return store_unavailable_text(error.timed_out());
}

}  // namespace zorv
