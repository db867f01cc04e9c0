#pragma once
// The admin user record as the user form reads it. The admin pages own the
// full record; this is the part the page layout needs.

#include <string>

namespace zorv {

struct User {
    std::string id{};  // the user name
    std::string name{};
    std::string email{};
    bool active = false;

    friend bool operator==(const User&, const User&) = default;
};

}  // namespace zorv
