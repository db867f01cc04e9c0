#pragma once
// The record store's address as the program writes it anywhere (failures,
// logs, pages): never any part of its URL's user information, which may
// hold the password of a store behind basic authentication. The password
// is still sent: the client keeps the URL as given.
//
// The address is built from the parts libcurl parses the URL into (the
// parse the client sends with): scheme, host, port and path, never the text
// as given, whose user information may end where a simple reading does not
// look (`http:/u:pw@host`, a raw `/`, `?` or `#` in a password). A URL that
// cannot be parsed is not written at all, nor is one whose path, query or
// fragment holds an `@`: its user information may have been read as its
// host and path.

#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// What is written in place of an address that cannot be shown safely.
inline constexpr std::string_view kAddressNotShown = "the record store (its URL not shown)";

class StoreAddress {
  public:
    explicit StoreAddress(std::string_view url);

    // "scheme://host[:port]/path", or kAddressNotShown.
    const std::string& shown() const { return shown_; }
    // `text` (a failure's text from the HTTP client) when it holds no part
    // of the URL that must not be written, else `fallback`.
    std::string_view clean(std::string_view text, std::string_view fallback) const;

  private:
    std::string shown_;
    // The URL as given, and its user and password as written and decoded
    // (and its host, when that may be user information).
    std::vector<std::string> secrets_;
};

}  // namespace zorv
