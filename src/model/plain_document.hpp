#pragma once
// A quick reader for the usual shape of a record document: one
// `key = value` line an entry, exactly as the canonical writer spells them,
// holding strings, integers, floats, booleans and one-line arrays of those.
// It reads straight into the caller's values, without a TOML tree. Every
// read answers false at the first byte outside that shape; the caller then
// reads the document with the full TOML reader, which also words the error.
// Whatever this reader accepts, the full reader accepts with the same values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv {

class PlainDocument {
  public:
    explicit PlainDocument(std::string_view document) : text_(document) {}

    bool at_end() const { return at_ == text_.size(); }

    // A bare key followed by " = ".
    bool read_key(std::string_view& key);
    // The line feed ending an entry.
    bool end_entry();

    // Values. Each reads one value at the cursor, or fails where it stands.
    bool read_string(std::string& out);
    bool read_integer(std::int64_t& out);
    // A float, or an integer taken as a double.
    bool read_number(double& out);
    bool read_boolean(bool& out);
    // Any value of the shape (the value of a key no field names).
    bool skip_value();

    // An array: "[" then, for each element, more_elements() and one value
    // read, then more_elements() answering false after "]".
    bool open_array();
    bool more_elements(bool& more);

  private:
    enum class NumberKind { Integer, Float };
    // The token of a number in canonical form and what it is.
    bool number_token(std::string_view& token, NumberKind& kind);
    bool skip_value_at_depth(int depth);
    bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace zorv
