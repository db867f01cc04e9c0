#include "workspace/admin_users.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "core/request_deadline.hpp"
#include "core/unicode_text.hpp"
#include "server/app_state.hpp"
#include "server/form_body.hpp"
#include "server/request_context.hpp"
#include "server/sessions.hpp"
#include "server/tenant_choice.hpp"
#include "ui/layout.hpp"
#include "ui/markup.hpp"
#include "ui/user_form.hpp"
#include "workspace/file_ids.hpp"
#include "workspace/password_hash.hpp"

namespace zorv {

namespace {

struct UserForm {
    std::string id;
    std::string name;
    std::string email;
    std::optional<std::string> password;
    std::optional<std::string> active;

    static constexpr auto form_fields() {
        return std::array{
            required_field("id", &UserForm::id),
            required_field("name", &UserForm::name),
            required_field("email", &UserForm::email),
            optional_field("password", &UserForm::password),
            optional_field("active", &UserForm::active),
        };
    }
};

// Who the admin pages are drawn for. `current_user` always yields a session
// (the demo one without a cookie), so the user name is the session's. The
// page shell links into the context, so a session context that is none of
// the application's (the demo session's "default") gives way to the default
// context, whose pages exist.
struct AdminViewer {
    std::string context;
    std::string user_name;
};

AdminViewer viewer_of(const RequestContext& ctx) {
    Session session = current_user(ctx);
    return {session_tenant(ctx.state(), session), std::move(session.display_name)};
}

// The new-user form (no user) or the edit form, with an optional error.
Response user_form_page(const RequestContext& ctx, const AdminViewer& viewer,
                        std::optional<User> user, std::optional<std::string> error) {
    return Response::html(render_user_form({
        .user = std::move(user),
        .context = viewer.context,
        .user_name = viewer.user_name,
        .base_path = ctx.base_path(),
        .script_nonce = ctx.script_nonce(),
        .error = std::move(error),
    }));
}

Response users_redirect(const RequestContext& ctx) {
    return Response::see_other(ctx.base_path() + "/admin/users");
}

// Overwrites a secret's bytes before its memory is given back.
void wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
    secret.clear();
}

}  // namespace

std::vector<UserRecord> list_users(std::string_view) {
    return {};
}

Expected<UserRecord, AppError> get_user(std::string_view, std::string_view id) {
    return unexpected(AppError::not_found("User", std::string(id)));
}

std::string title_case_words(std::string_view text) {
    std::string out;
    bool in_word = false;
    for_each_code_point(text, [&](std::int32_t code_point, std::string_view bytes) {
        if (code_point == '_' || is_unicode_white_space(code_point)) {
            in_word = false;
            return;
        }
        if (!in_word) {
            if (!out.empty()) out += ' ';
            out += to_upper_unicode(bytes);
            in_word = true;
        } else {
            out += bytes;
        }
    });
    return out;
}

Response admin_dashboard(RequestContext& ctx) {
    AdminViewer viewer = viewer_of(ctx);
    const std::size_t user_count = list_users(viewer.context).size();
    const Html content = R"(<h1>Admin Dashboard</h1>
<div class="row mt-4">
    <div class="col-md-4">
        <div class="card">
            <div class="card-body">
                <h5 class="card-title">Users</h5>
                <p class="card-text display-4">)"_html +
                         Html(std::to_string(user_count)) + R"(</p>
                <a href=")"_html +
                         Html(ctx.base_path()) +
                         R"(/admin/users" class="btn btn-primary">Manage Users</a>
            </div>
        </div>
    </div>
</div>
)"_html;
    return Response::html(render_layout("Admin", viewer.user_name, content.str(), viewer.context,
                                        std::nullopt, std::nullopt, ctx.base_path(),
                                        ctx.script_nonce()));
}

Response users_list(RequestContext& ctx) {
    AdminViewer viewer = viewer_of(ctx);
    const Html content = R"(<div class="d-flex justify-content-between align-items-center mb-4">
    <h1>Users</h1>
    <a href=")"_html + Html(ctx.base_path()) +
                         R"(/admin/users/new" class="btn btn-success">Add User</a>
</div>
<div class="table-responsive">
    <table class="table table-striped table-hover">
        <thead>
            <tr><th>ID</th><th>Name</th><th>Email</th><th>Status</th><th>Actions</th></tr>
        </thead>
        <tbody></tbody>
    </table>
</div>
)"_html;
    return Response::html(render_layout("Users", viewer.user_name, content.str(), viewer.context,
                                        std::nullopt, std::nullopt, ctx.base_path(),
                                        ctx.script_nonce()));
}

Response user_new_form(RequestContext& ctx) {
    return user_form_page(ctx, viewer_of(ctx), std::nullopt, std::nullopt);
}

Response user_create(RequestContext& ctx) {
    auto form = decode_form<UserForm>(ctx);
    if (!form) return std::move(form.error());
    AdminViewer viewer = viewer_of(ctx);
    if (!form->password || form->password->empty())
        return user_form_page(ctx, viewer, std::nullopt, "Password is required");
    // A hash waits its turn within the request's time (its record-store
    // calls' deadline when one has begun it), counted from its arrival.
    const auto deadline =
        std::min(ctx.request().arrived.value_or(std::chrono::steady_clock::now()) + kHashWait,
                 RequestDeadline::cutoff());
    auto hash = hash_password(*form->password, deadline);
    wipe(*form->password);
    if (!hash && hash.error() == HashFailure::Busy) {
        Response busy = user_form_page(ctx, viewer, std::nullopt, std::string(kHashesBusy));
        busy.status = 503;
        return std::move(busy).with_header("retry-after", "1");
    }
    if (!hash) return user_form_page(ctx, viewer, std::nullopt, "Failed to hash password");
    UserRecord record{
        .user = {.id = title_case_words(form->id),
                 .name = std::move(form->name),
                 .email = std::move(form->email),
                 .active = form->active.has_value()},
        .role = "admin",
        .password_hash = std::move(*hash),
    };
    // There is no user store to keep the record in: the form says so instead
    // of sending the browser to a list that will not show the user.
    wipe(*record.password_hash);
    return user_form_page(ctx, viewer, std::nullopt, std::string(kUsersNotStored));
}

Response user_edit_form(RequestContext& ctx) {
    AdminViewer viewer = viewer_of(ctx);
    auto user = get_user(viewer.context, ctx.param("id"));
    if (!user) return Response::text("User not found", 404);
    return user_form_page(ctx, viewer, std::move(user->user), std::nullopt);
}

Response user_update(RequestContext& ctx) {
    auto form = decode_form<UserForm>(ctx);
    if (!form) return std::move(form.error());
    if (form->password) wipe(*form->password);
    AdminViewer viewer = viewer_of(ctx);
    auto user = get_user(viewer.context, ctx.param("id"));
    if (!user) return Response::text("User not found", 404);
    return user_form_page(ctx, viewer, std::move(user->user), std::string(kUsersNotStored));
}

Response user_delete(RequestContext& ctx) {
    const std::string& id = ctx.param("id");
    // Whether there was a file to remove makes no difference to the answer.
    if (is_file_name_id(id)) ::unlink(id_file_path(ctx.state().data_dir, "users", id).c_str());
    return users_redirect(ctx);
}

}  // namespace zorv
