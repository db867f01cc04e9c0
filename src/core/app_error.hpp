#pragma once
// The application's own error: a kind and its message. Store operations and
// services return it; handlers turn it into a page or an answer.

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace zorv {

class AppError {
  public:
    enum class Kind {
        NotFound,
        Io,
        Serialization,
        Deserialization,
        Config,
        Auth,
        Unauthorized,
        Validation,
        ExternalService,
        Internal,
        // The record store did not answer a call (time limit, connection) or
        // answered it with a failure of its own; not "not found".
        StoreUnavailable,
        // A save the record store may have kept without saying so: its
        // answer never settled it (save_outcome_unknown). A failure of the
        // store as StoreUnavailable is, but never "please try again".
        SaveOutcomeUnknown,
    };

    static AppError not_found(std::string entity_type, std::string id);
    static AppError io(std::error_code error);
    static AppError serialization(std::string message);
    static AppError deserialization(std::string message);
    static AppError config(std::string message);
    static AppError auth(std::string message);
    static AppError unauthorized(std::string message);
    static AppError validation(std::string message);
    static AppError external_service(std::string message);
    static AppError internal(std::string message);
    // `cause`: the transport's text of the failed call.
    static AppError store_unavailable(std::string cause, bool timed_out);

    // Which record a save was for: where the visitor looks to see whether
    // a save whose outcome is unknown was kept.
    enum class SavedRecord { New, Existing };
    // SaveOutcomeUnknown: the store may have kept the save without saying
    // so (its answer did not settle it, or it could not confirm the write).
    // `cause`: the transport's text of the failed call.
    static AppError save_outcome_unknown(std::string cause, SavedRecord saved);

    Kind kind() const { return kind_; }
    // The message of the one-text kinds; empty for NotFound and Io.
    const std::string& message() const { return message_; }
    const std::string& entity_type() const { return entity_type_; }
    const std::string& id() const { return id_; }
    const std::error_code& io_error() const { return io_error_; }
    // StoreUnavailable: the store did not answer within the time limit.
    bool timed_out() const { return timed_out_; }
    // SaveOutcomeUnknown: a save that may have been kept.
    bool outcome_unknown() const { return kind_ == Kind::SaveOutcomeUnknown; }
    // SaveOutcomeUnknown: where the visitor looks for it; New otherwise.
    SavedRecord saved_record() const { return saved_; }
    // StoreUnavailable or SaveOutcomeUnknown: the record store failed the
    // call, so no page may look complete as if it had not.
    bool is_store_failure() const {
        return kind_ == Kind::StoreUnavailable || kind_ == Kind::SaveOutcomeUnknown;
    }

    // "Not found: Person with id '00ab'", "Internal error: ...": what an
    // answer may show. A StoreUnavailable error says only that the store
    // failed (store_unavailable_text), a SaveOutcomeUnknown one that the save
    // may have been kept (save_outcome_unknown_text), never their cause,
    // which names the store's address.
    std::string text() const;
    // The text for a log line: text(), but a store failure's with its cause, "Record store timed
    // out: Network error: request to ... failed", "Outcome unknown, the save may have been kept:
    // Network error: ...".
    std::string log_text() const;
    // NotFound { entity_type: "Person", id: "00ab" }, Internal("...")
    std::string debug() const;

  private:
    AppError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
    std::string entity_type_;
    std::string id_;
    std::error_code io_error_;
    bool timed_out_ = false;
    SavedRecord saved_ = SavedRecord::New;
};

// What a visitor is told when the record store failed a call: "The record
// store did not answer in time, please try again" after its time limit, else
// "The record store is not available right now, please try again". Only for
// calls after which nothing can have been kept.
std::string_view store_unavailable_text(bool timed_out);

// What a visitor is told of a save that may have been kept, and where to look
// before saving again: the list for a new record, the record for an update.
std::string_view save_outcome_unknown_text(AppError::SavedRecord saved);

// The text of an operating-system error: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);

}  // namespace zorv
