/*
 * Renders the admin form for a user and checks the resulting page as text. The tests go through
 * user_form, which fills in the fixed inputs and hands the user, base path and error to
 * render_user_form; without a user the page is the form for a new one, with a user it is the edit
 * form. Whole fragments are searched for in the page, while start_tag picks out one control so
 * that its attributes can be checked regardless of their order. The last test passes complete
 * pages to tidy and is skipped where that is not installed.
 */
#include "ui/user_form.hpp"

#include <gtest/gtest.h>

#include "ui/external_checks.hpp"
#include "ui/form_test_support.hpp"

namespace zorv {
namespace {

using test::attribute_value;
using test::has_attribute;
using test::start_tag;

std::string user_form(std::optional<User> user, std::string base_path,
                      std::optional<std::string> error = std::nullopt) {
    return render_user_form({.user = std::move(user),
                             .context = "larkmoor",
                             .user_name = "Demo",
                             .base_path = std::move(base_path),
                             .error = std::move(error)});
}

TEST(UserForm, NewFormAsksForUserNameAndPassword) {
    std::string page = user_form(std::nullopt, "");
    EXPECT_NE(page.find("<title>New User - RedaDod</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>New User</h1>"), std::string::npos);
    EXPECT_NE(page.find("<form method=\"post\" action=\"/admin/users/new\">"), std::string::npos);
    std::string id = start_tag(page, "id");
    EXPECT_EQ(attribute_value(id, "type"), "text");
    EXPECT_EQ(attribute_value(id, "name"), "id");
    EXPECT_EQ(attribute_value(id, "value"), "");
    EXPECT_TRUE(has_attribute(id, "required"));
    EXPECT_TRUE(has_attribute(start_tag(page, "name"), "required"));
    EXPECT_EQ(attribute_value(start_tag(page, "email"), "type"), "email");
    EXPECT_EQ(attribute_value(start_tag(page, "password"), "type"), "password");
    EXPECT_TRUE(has_attribute(start_tag(page, "password"), "required"));
    EXPECT_NE(page.find(">Password </label>"), std::string::npos);
    // There is no user to read the flag from yet, so a new one starts out active; the edit form
    // takes the flag from its user.
    EXPECT_TRUE(has_attribute(start_tag(page, "active"), "checked"));
    EXPECT_NE(page.find("<button type=\"submit\" class=\"btn btn-primary\">Save</button>\n<a "
                        "href=\"/admin/users\" class=\"btn btn-secondary\">Cancel</a>\n</form>"),
              std::string::npos);
    EXPECT_EQ(page.find("alert-danger"), std::string::npos);
}

// The angle brackets in the id must appear escaped in the form's action, the hidden field and the
// visible text. The hidden field still submits the id, although the page offers no input to change
// it.
TEST(UserForm, EditFormKeepsTheUserNameAndLeavesThePasswordOptional) {
    std::string page =
        user_form(User{.id = "ann<1>", .name = "Ann", .email = "ann@x.io", .active = false}, "");
    EXPECT_NE(page.find("<h1>Edit User</h1>"), std::string::npos);
    EXPECT_NE(page.find("action=\"/admin/users/ann&lt;1&gt;\""), std::string::npos);
    EXPECT_NE(page.find("<input type=\"hidden\" name=\"id\" value=\"ann&lt;1&gt;\">\n<p "
                        "class=\"form-control-plaintext\">ann&lt;1&gt;</p>"),
              std::string::npos);
    EXPECT_EQ(start_tag(page, "id"), "");  // no editable user name
    EXPECT_EQ(attribute_value(start_tag(page, "name"), "value"), "Ann");
    EXPECT_EQ(attribute_value(start_tag(page, "email"), "value"), "ann@x.io");
    EXPECT_EQ(attribute_value(start_tag(page, "password"), "value"), "");
    // With `required` set, the browser would refuse a blank password and no other field could be
    // saved without setting a new one.
    EXPECT_FALSE(has_attribute(start_tag(page, "password"), "required"));
    EXPECT_NE(page.find(">Password (leave blank to keep current)</label>"), std::string::npos);
    EXPECT_FALSE(has_attribute(start_tag(page, "active"), "checked"));
}

TEST(UserForm, LinksAndActionCarryTheBasePath) {
    std::string page = user_form(User{.id = "ann"}, "/zorv", "Name taken");
    EXPECT_NE(page.find("<li class=\"breadcrumb-item\"><a href=\"/zorv/admin\">Admin</a></li>\n<li "
                        "class=\"breadcrumb-item\"><a href=\"/zorv/admin/users\">Users</a></li>"),
              std::string::npos);
    EXPECT_NE(page.find("action=\"/zorv/admin/users/ann\""), std::string::npos);
    EXPECT_NE(page.find("<a href=\"/zorv/admin/users\" class=\"btn btn-secondary\">Cancel</a>"),
              std::string::npos);
    EXPECT_NE(page.find("href=\"/zorv/c/larkmoor/persons\""), std::string::npos);  // the shell
    EXPECT_EQ(test::count_of(page, "<div class=\"alert alert-danger\">Name taken</div>"), 1u);
    // The new form's action is a fixed path, not built from an id, so its prefix is checked
    // separately.
    EXPECT_NE(user_form(std::nullopt, "/zorv").find("action=\"/zorv/admin/users/new\""),
              std::string::npos);
}

TEST(UserForm, WellFormedHtml) {
    if (!test::have_tidy()) GTEST_SKIP() << "tidy is not installed";
    // Comparing with an empty list makes a failure print the problems found. The two pages cover
    // the new form with an error and the edit form without one.
    EXPECT_EQ(test::tidy_problems(user_form(std::nullopt, "/zorv", "x")),
              std::vector<std::string>{});
    EXPECT_EQ(test::tidy_problems(user_form(User{.id = "a", .active = true}, "")),
              std::vector<std::string>{});
}

}  // namespace
}  // namespace zorv
