#pragma once
// The stand-alone login page, its form and logout. The form never signs
// anyone in: every answer says the user name or password is wrong.

#include <array>
#include <string>
#include <string_view>

#include "server/form_body.hpp"
#include "server/http_types.hpp"

namespace zorv {

class RequestContext;

struct LoginForm {
    std::string username;
    std::string password;

    static constexpr auto form_fields() {
        return std::array{required_field("username", &LoginForm::username),
                          required_field("password", &LoginForm::password)};
    }
};

inline constexpr std::string_view kLoginFailed = "Invalid username or password";

// The page for `base_path` with `alert_html` (built markup, may be empty) above the form.
std::string render_login_page(std::string_view base_path, std::string_view alert_html);

Response login_page(RequestContext& ctx);
Response login_submit(RequestContext& ctx);
Response logout(RequestContext& ctx);

}  // namespace zorv
