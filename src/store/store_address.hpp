#pragma once
// The record store's address as the program writes it anywhere (failures,
// logs, pages): without the user information of its URL, which may hold the
// password of a store behind basic authentication. The password is still
// sent: the client keeps the URL as given.

#include <string>
#include <string_view>

namespace zorv {

// `url` without "user:password@": as parsed when it is a URL, else with
// everything before the last "@" of its authority cut, so that a malformed
// URL in an error text keeps its secret too. Anything else is unchanged.
std::string address_without_user(std::string_view url);

}  // namespace zorv
