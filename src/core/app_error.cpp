/*
 * Builds the application's errors and renders them for different readers. The factory functions
 * store a kind with just the data that kind needs, and the renderers switch on the kind to pick
 * the fields back up. text() gives the message to show, log_text() adds the cause that text()
 * withholds for the two record store kinds, and debug() spells out the kind with its fields. A new
 * kind therefore needs a factory and a case in both switches.
 */
#include "core/app_error.hpp"

#include <fmt/format.h>

#include "core/debug_text.hpp"

namespace zorv {

AppError AppError::not_found(std::string entity_type, std::string id) {
    // The message stays empty; text() and debug() compose their output from the two fields set
    // below.
    AppError e(Kind::NotFound, {});
    e.entity_type_ = std::move(entity_type);
    e.id_ = std::move(id);
    return e;
}

// Stores the code rather than a finished text, since text() and debug() format it differently.
AppError AppError::io(std::error_code error) {
    AppError e(Kind::Io, {});
    e.io_error_ = error;
    return e;
}

AppError AppError::serialization(std::string m) {
    return {Kind::Serialization, std::move(m)};
}
AppError AppError::deserialization(std::string m) {
    return {Kind::Deserialization, std::move(m)};
}
AppError AppError::config(std::string m) {
    return {Kind::Config, std::move(m)};
}
AppError AppError::auth(std::string m) {
    return {Kind::Auth, std::move(m)};
}
AppError AppError::unauthorized(std::string m) {
    return {Kind::Unauthorized, std::move(m)};
}
AppError AppError::validation(std::string m) {
    return {Kind::Validation, std::move(m)};
}
AppError AppError::external_service(std::string m) {
    return {Kind::ExternalService, std::move(m)};
}
AppError AppError::internal(std::string m) {
    return {Kind::Internal, std::move(m)};
}
// The cause is kept as the message, but text() leaves it out; only log_text() and debug() reveal
// it.
AppError AppError::store_unavailable(std::string cause, bool timed_out) {
    AppError e(Kind::StoreUnavailable, std::move(cause));
    e.timed_out_ = timed_out;
    return e;
}

AppError AppError::save_outcome_unknown(std::string cause, SavedRecord saved) {
    AppError e(Kind::SaveOutcomeUnknown, std::move(cause));
    e.saved_ = saved;
    return e;
}

// The advice depends on the record: a new one has to be looked up in the list, as a second save
// could create it twice, while an existing one can be opened directly.
std::string_view save_outcome_unknown_text(AppError::SavedRecord saved) {
    if (saved == AppError::SavedRecord::New)
        return "The record store did not confirm the save; it may have been kept, so look for "
               "the record in the list before saving again";
    return "The record store did not confirm the save; it may have been kept, so look at the "
           "record before saving again";
}

std::string_view store_unavailable_text(bool timed_out) {
    if (timed_out) return "The record store did not answer in time, please try again";
    return "The record store is not available right now, please try again";
}

// The number is added only for the two standard categories, where it is an operating system code.
// On Linux ENOENT gives "No such file or directory (os error 2)"; an error of another category
// gives its message alone.
std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return fmt::format("{} (os error {})", error.message(), error.value());
    return error.message();
}

std::string AppError::text() const {
    switch (kind_) {
        case Kind::NotFound:
            return fmt::format("Not found: {} with id '{}'", entity_type_, id_);
        case Kind::Io:
            return "IO error: " + os_error_text(io_error_);
        case Kind::Serialization:
            return "Serialization error: " + message_;
        case Kind::Deserialization:
            return "Deserialization error: " + message_;
        case Kind::Config:
            return "Configuration error: " + message_;
        case Kind::Auth:
            return "Authentication error: " + message_;
        case Kind::Unauthorized:
            return "Not authorized: " + message_;
        case Kind::Validation:
            return "Validation error: " + message_;
        case Kind::ExternalService:
            return "External service error: " + message_;
        case Kind::Internal:
            return "Internal error: " + message_;
        case Kind::StoreUnavailable:
            // This kind and the next answer with a fixed sentence, so the stored cause does not
            // appear in the text.
            return std::string(store_unavailable_text(timed_out_));
        case Kind::SaveOutcomeUnknown:
            return std::string(save_outcome_unknown_text(saved_));
    }
    // Reached only for a value outside the enumerators, as every case above returns.
    return message_;
}

// Differs from text() only for the two kinds whose cause is withheld there. With the cause "no
// reply", a timed-out store gives "Record store timed out: no reply".
std::string AppError::log_text() const {
    if (kind_ == Kind::SaveOutcomeUnknown)
        return "Outcome unknown, the save may have been kept: " + message_;
    if (kind_ != Kind::StoreUnavailable) return text();
    return (timed_out_ ? "Record store timed out: " : "Record store unavailable: ") + message_;
}

std::string AppError::debug() const {
    // Shared form of the kinds that carry nothing but a message: the kind's name with the quoted
    // message in parentheses. The other kinds list their fields by name, and the doubled braces in
    // their formats print as single ones.
    auto one = [this](std::string_view name) {
        return fmt::format("{}({})", name, debug_quoted(message_));
    };
    switch (kind_) {
        case Kind::NotFound:
            return fmt::format("NotFound {{ entity_type: {}, id: {} }}", debug_quoted(entity_type_),
                               debug_quoted(id_));
        case Kind::Io:
            return fmt::format("Io(Os {{ code: {}, message: {} }})", io_error_.value(),
                               debug_quoted(io_error_.message()));
        case Kind::Serialization:
            return one("Serialization");
        case Kind::Deserialization:
            return one("Deserialization");
        case Kind::Config:
            return one("Config");
        case Kind::Auth:
            return one("Auth");
        case Kind::Unauthorized:
            return one("Unauthorized");
        case Kind::Validation:
            return one("Validation");
        case Kind::ExternalService:
            return one("ExternalService");
        case Kind::Internal:
            return one("Internal");
        case Kind::StoreUnavailable:
            return fmt::format("StoreUnavailable {{ timed_out: {}, cause: {} }}", timed_out_,
                               debug_quoted(message_));
        case Kind::SaveOutcomeUnknown:
            return fmt::format("SaveOutcomeUnknown {{ saved: {}, cause: {} }}",
                               saved_ == SavedRecord::New ? "New" : "Existing",
                               debug_quoted(message_));
    }
    return {};
}

}  // namespace zorv
