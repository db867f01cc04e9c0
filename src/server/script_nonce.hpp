#pragma once
// The nonce of one answer's scripts. It is drawn from the operating system's
// random source the first time a page asks for it, so an answer that builds
// no page costs no draw; the answer's Content-Security-Policy then names the
// same text (server/site_guard.hpp), and a script element without it does
// not run. One request's object, used by one thread.

#include <optional>
#include <string>

namespace zorv {

class ScriptNonce {
  public:
    // The nonce: 16 random bytes as 22 base64url characters, which need no
    // escaping in an attribute or a header. The same text on every call.
    // Throws std::runtime_error when the random source cannot supply them.
    const std::string& text();

    // The text when a page drew it, else nullopt.
    const std::optional<std::string>& drawn() const { return text_; }

  private:
    std::optional<std::string> text_;
};

}  // namespace zorv
