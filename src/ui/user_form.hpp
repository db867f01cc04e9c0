#pragma once
// The create/edit page of an admin user account, under {base}/admin.

#include <optional>
#include <string>

#include "ui/user.hpp"

namespace zorv {

struct UserFormParams {
    std::optional<User> user{};  // none: the new-user form
    std::string context{};       // handed to the page shell only
    std::string user_name{};
    std::string base_path{};
    std::string script_nonce{};  // what the page's scripts carry
    std::optional<std::string> error{};
};

std::string render_user_form(const UserFormParams& params);

}  // namespace zorv
