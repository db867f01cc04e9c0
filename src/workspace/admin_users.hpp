#pragma once
// The admin area: dashboard, user list, new-user form and the user
// endpoints. The system keeps no user store: the list is empty, a user is
// never found, a new user's password is hashed but the user is not kept (the
// form says so), and delete removes "users/<id>.toml" of the data directory
// when there is one.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/expected.hpp"
#include "server/http_types.hpp"
#include "ui/user.hpp"

namespace zorv {

class RequestContext;

// A user as the admin endpoints build it: the form's part plus what only
// the server holds. The hash never reaches a page or a log line.
struct UserRecord {
    User user;
    std::string role;
    std::optional<std::string> password_hash;
};

// The user services, with no store behind them: a context has no users, and
// looking one up fails with NotFound "User".
std::vector<UserRecord> list_users(std::string_view context);
Expected<UserRecord, AppError> get_user(std::string_view context, std::string_view id);

// "jane_doe" -> "Jane Doe": underscores become blanks, the text is split at
// Unicode White_Space, each word's first character is upper-cased by the
// full mapping ("ß" -> "SS") and the words are joined by one blank.
std::string title_case_words(std::string_view text);

Response admin_dashboard(RequestContext& ctx);
Response users_list(RequestContext& ctx);
Response user_new_form(RequestContext& ctx);
Response user_create(RequestContext& ctx);
Response user_edit_form(RequestContext& ctx);
Response user_update(RequestContext& ctx);
Response user_delete(RequestContext& ctx);

// The error shown when a complete new-user form was posted.
inline constexpr std::string_view kUsersNotStored = "Users are not stored";
// A new user's password hash waited its turn past the request's time: the
// form is shown again with this, answered 503, nothing hashed.
inline constexpr std::string_view kHashesBusy =
    "Busy: other passwords are being hashed; nothing was kept, try again in a moment";
// How long a new user's password hash may wait its turn from the request's
// arrival: the time its record-store calls have in all.
inline constexpr std::chrono::seconds kHashWait{30};

}  // namespace zorv
