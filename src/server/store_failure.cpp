/*
 * Picks the visitor's text for a store failure, testing for an unknown save outcome first.
 */
#include "server/store_failure.hpp"

namespace zorv {

std::string_view store_failure_message(const AppError& error) {
    if (error.kind() == AppError::Kind::SaveOutcomeUnknown)
        return save_outcome_unknown_text(error.saved_record());
    return store_unavailable_text(error.timed_out());
}

}  // namespace zorv
