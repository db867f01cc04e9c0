#pragma once
// The record store's address as the program writes it anywhere (failures,
// logs, pages): without the user information of its URL, which may hold the
// password of a store behind basic authentication. The password is still
// sent: the client keeps the URL as given.

#include <string>
#include <string_view>

namespace zorv {

// `url` without the "user:password@" of its authority, malformed or not
// (an invalid URL is named in its error text too); anything else unchanged.
std::string address_without_user(std::string_view url);

}  // namespace zorv
