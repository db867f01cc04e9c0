/*
 * Fills a form::FormPage for creating or editing a user, where the presence of params.user decides
 * the title, the action and which fields are required.
 */
#include "ui/user_form.hpp"

#include "ui/form_frame.hpp"

namespace zorv {

std::string render_user_form(const UserFormParams& params) {
    const bool editing = params.user.has_value();
    // A new user starts as active, although User itself defaults to false.
    const User user = params.user.value_or(User{.active = true});
    const std::string admin = params.base_path + "/admin";
    const std::string users = admin + "/users";

    form::FormPage page;
    page.title = editing ? "Edit User" : "New User";
    page.crumbs = {{"Admin", admin}, {"Users", users}};
    // With an empty base path, user "u1" posts to /admin/users/u1 and a new one to
    // /admin/users/new.
    page.action = editing ? users + "/" + user.id : users + "/new";
    // The user name can be typed only for a new user; when editing, it is plain text.
    page.rows = {
        {editing ? form::plain_text("id", "Username", user.id)
                 : form::text("id", "Username", "").require()},
        {form::text("name", "Name", user.name).require()},
        {form::input("email", "email", "Email", user.email).require()},
        // The password is never shown; editing keeps it unless a new one is typed.
        {editing ? form::input("password", "password", "Password (leave blank to keep current)", "")
                 : form::input("password", "password", "Password ", "").require()},
        {form::checkbox("active", "Active", user.active)},
    };
    page.submit_label = "Save";
    page.cancel_href = users;
    page.buttons_in_box = false;
    return form::render_form_page(page, params.error, params.user_name, params.context,
                                  params.base_path, params.script_nonce);
}

}  // namespace zorv
