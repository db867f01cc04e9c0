/*
 * Builds errors through the factory functions of AppError and compares the wordings each one
 * yields with exact strings. For ordinary errors the plain text and the log text agree, while a
 * store failure gives a fixed sentence as its text and keeps the cause for the log and debug
 * forms. An operating system error takes its wording from the error code. The tests share no
 * state, so a changed wording fails only the rows that spell it out.
 */
#include "core/app_error.hpp"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(AppError, TextAndDebugForms) {
    struct Case {
        AppError error;
        const char* text;
        const char* debug;
    };
    // The text keeps a message as given, while the debug form quotes and escapes it: the line feed
    // in the validation row stays a real one in the text but becomes a backslash and an n in the
    // debug string. An empty id still prints its quotes.
    const Case cases[] = {
        {AppError::not_found("Person", "00ab"), "Not found: Person with id '00ab'",
         R"(NotFound { entity_type: "Person", id: "00ab" })"},
        {AppError::not_found("Person", ""), "Not found: Person with id ''",
         R"(NotFound { entity_type: "Person", id: "" })"},
        {AppError::internal("Chat save not implemented"),
         "Internal error: Chat save not implemented", R"(Internal("Chat save not implemented"))"},
        {AppError::internal("Network error: HTTP error: 500 Internal Server Error"),
         "Internal error: Network error: HTTP error: 500 Internal Server Error",
         R"(Internal("Network error: HTTP error: 500 Internal Server Error"))"},
        {AppError::validation("line1\nsaid \"x\" \\ y"), "Validation error: line1\nsaid \"x\" \\ y",
         R"(Validation("line1\nsaid \"x\" \\ y"))"},
        {AppError::serialization("s"), "Serialization error: s", R"(Serialization("s"))"},
        {AppError::deserialization("d"), "Deserialization error: d", R"(Deserialization("d"))"},
        {AppError::config("c"), "Configuration error: c", R"(Config("c"))"},
        {AppError::auth("a"), "Authentication error: a", R"(Auth("a"))"},
        {AppError::unauthorized("u"), "Not authorized: u", R"(Unauthorized("u"))"},
        {AppError::external_service("e"), "External service error: e", R"(ExternalService("e"))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.log_text(), c.text);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(AppError, AStoreFailuresCauseIsForTheLogOnly) {
    struct Case {
        AppError error;
        const char* text;
        const char* log_text;
        const char* debug;
    };
    const Case cases[] = {
        {AppError::store_unavailable("Network error: request to http://10.0.0.5:7/rpc failed",
                                     false),
         "The record store is not available right now, please try again",
         "Record store unavailable: Network error: request to http://10.0.0.5:7/rpc failed",
         R"(StoreUnavailable { timed_out: false, cause: "Network error: request to )"
         R"(http://10.0.0.5:7/rpc failed" })"},
        {AppError::store_unavailable("Network error: timed out", true),
         "The record store did not answer in time, please try again",
         "Record store timed out: Network error: timed out",
         R"(StoreUnavailable { timed_out: true, cause: "Network error: timed out" })"},
        {AppError::save_outcome_unknown("Network error: HTTP error: 503 Service Unavailable",
                                        AppError::SavedRecord::New),
         "The record store did not confirm the save; it may have been kept, so look for the "
         "record in the list before saving again",
         "Outcome unknown, the save may have been kept: Network error: HTTP error: 503 Service "
         "Unavailable",
         R"(SaveOutcomeUnknown { saved: New, cause: "Network error: HTTP error: 503 Service )"
         R"(Unavailable" })"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        EXPECT_EQ(c.error.log_text(), c.log_text);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_TRUE(c.error.is_store_failure());
    }
    // Picks the save row by position, so a row put in before it means changing this index.
    EXPECT_EQ(cases[2].error.kind(), AppError::Kind::SaveOutcomeUnknown);
}

TEST(AppError, IoCarriesTheOperatingSystemText) {
    // ENOENT is 2 on Linux, which gives both the "os error 2" and the message expected below.
    auto e = AppError::io(std::error_code(ENOENT, std::system_category()));
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.text(), "IO error: No such file or directory (os error 2)");
    EXPECT_EQ(e.debug(), R"(Io(Os { code: 2, message: "No such file or directory" }))");
}

}  // namespace
}  // namespace zorv
