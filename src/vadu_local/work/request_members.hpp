#pragma once
// The members of a JSON-RPC request that the record store's dispatch reads,
// from either of two JSON readers: simdjson, which reads a body in place at
// gigabytes a second, and nlohmann/json, the reference whose verdicts and
// error texts the store gives. Both read a document the same way: a member
// named twice counts by its last value, numbers and texts keep their values.
// simdjson refuses a few documents nlohmann/json reads (nesting past 1024
// levels, an integer past 64 bits, a leading byte order mark); those are for
// the caller to read with the reference.

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorv::vadu {

// The spare capacity a request body keeps past its text for read_request()
// to read it in place (simdjson reads whole blocks of 64 bytes).
inline constexpr std::size_t kBodyPadding = 64;

// Bodies up to this size are read by a parser each thread keeps (its blocks
// grow to about 13 times this, and are used again), and their texts are
// copied out; a larger one gets a parser of its own, whose block of
// unescaped texts its write keeps.
inline constexpr std::size_t kKeptParserBytes = 256 * 1024;

// A record text as a write keeps it until it has run, where the request's
// check left it: in the block the body's JSON reader unescaped it into, or a
// text written anew. Never copied on its way to the database; writable, so
// that a new record's sid is put in place.
struct HeldText {
    std::shared_ptr<void> owner;  // whatever holds the bytes
    char* data = nullptr;
    std::size_t size = 0;

    static HeldText of(std::string text) {
        auto owned = std::make_shared<std::string>(std::move(text));
        return HeldText{owned, owned->data(), owned->size()};
    }
    std::string_view view() const { return {data, size}; }
};

// The members of a request object the dispatch reads, whichever JSON reader
// read it. A member named twice counts by its last value, as the reference
// reader (nlohmann/json) keeps it.
class RequestMembers {
  public:
    enum class Params { Object, Null, EmptyArray, Other };
    virtual ~RequestMembers() = default;
    // The "id" member when it is a text or a number, else null.
    virtual nlohmann::json id() const = 0;
    // Whether "jsonrpc" is the text "2.0" and "method" a text.
    virtual bool names_method() const = 0;
    virtual std::string method() const = 0;
    // What "params" holds; an object when it is missing.
    virtual Params params() const = 0;
    // The text member `name` of the params object, when it is one.
    virtual std::optional<std::string> params_text(const char* name) = 0;
    // The same, where a write keeps it: a record text may be megabytes.
    virtual std::optional<HeldText> params_held_text(const char* name) = 0;
};

// The members of `request` (an object) as nlohmann/json read it.
std::unique_ptr<RequestMembers> reference_members(nlohmann::json request);

// What simdjson made of a body.
struct FastRead {
    enum class Outcome { Members, NotAnObject, Refused };
    Outcome outcome = Outcome::Refused;
    std::unique_ptr<RequestMembers> members;  // with Members
};

// Reads `body` with simdjson, in place: it needs kBodyPadding bytes of spare
// capacity past its text, and is moved to a larger block first when it has
// less. A body over kKeptParserBytes gets a parser of its own, and a write
// keeps its record text in the parser's block; a smaller one is read by a
// parser the thread keeps, and its texts are copied out.
FastRead read_request(std::string& body);
// The same, `body` read as one over kKeptParserBytes whatever its size: for
// the tests that hold the large body's path to the reference with small
// bodies. Never on the store's own path.
FastRead read_request_as_large(std::string& body);

}  // namespace zorv::vadu
