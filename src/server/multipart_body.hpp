#pragma once
// Reading a multipart/form-data request body (RFC 7578, framed as RFC 2046
// says) part by part, in memory. The body is read only as far as the caller
// asks: a part's content is looked for only when it is asked for or skipped,
// so what comes after the parts a handler wants is never judged.
//
//   auto boundary = multipart_request_boundary(request);
//   if (!boundary) return std::move(boundary.error());   // the 400 refusal
//   MultipartReader reader(request.body, *boundary);
//   auto head = reader.next_part();      // error, nullopt (no more parts) or a head
//   auto content = reader.part_content();
//
// Part heads are CRLF-ended "Name: value" lines (names compared without
// case); a line folded over two, a line without a name, or a head of more
// than 64 lines or 16 KiB refuses the part. Of the head only the
// Content-Disposition (its "name" and "filename" parameters) and the
// Content-Type are kept, each the first of its name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"
#include "server/http_types.hpp"

namespace zorv {

inline constexpr std::string_view kMultipartBoundaryRefusal =
    "Invalid `boundary` for `multipart/form-data` request";

// The boundary of a Content-Type value of the type multipart/form-data (any
// case), or nullopt when the value is of another type or its boundary
// parameter is missing, empty, longer than 70 bytes or holds a control
// character.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The request's boundary, or the 400 plain-text refusal kMultipartBoundaryRefusal.
Expected<std::string, Response> multipart_request_boundary(const Request& request);

// The parameters after a header value's first item ("form-data; name=a;
// filename="b.txt""): names lower-cased, values unquoted (inside quotes `\"`
// and `\\` stand for `"` and `\`; any other backslash is kept as it is, as
// browsers send file names with backslashes unescaped). Nullopt when the list
// is malformed: a parameter without "=", a name that is no token, an
// unquoted value that is no token or an unclosed quote.
std::optional<std::vector<std::pair<std::string, std::string>>> header_parameters(
    std::string_view parameters);

// A media type ("Audio/WebM; codecs=opus") with its type and subtype
// lower-cased and the text trimmed ("audio/webm; codecs=opus"), or nullopt
// when the text is none: type and subtype must be tokens, the parameters
// well formed.
std::optional<std::string> normalized_media_type(std::string_view text);

struct MultipartPartHead {
    // The Content-Disposition's "name" and "filename" parameters.
    std::optional<std::string> name;
    std::optional<std::string> filename;
    // The Content-Type value as sent, trimmed.
    std::optional<std::string> content_type;
};

class MultipartReader {
  public:
    // Limits of one part's head.
    static constexpr std::size_t kMaxHeadBytes = 16 * 1024;
    static constexpr std::size_t kMaxHeadLines = 64;

    // Reads `body`, which must outlive the reader.
    MultipartReader(std::string_view body, std::string_view boundary);

    // The next part's head (skipping the content of the part before when it
    // was not asked for), nullopt after the closing delimiter, or why the body
    // cannot be read that far. After an error every call fails the same way.
    Expected<std::optional<MultipartPartHead>, std::string> next_part();

    // The content of the part whose head next_part() returned last: the bytes
    // up to the CRLF before the next delimiter, a delimiter being "--" and the
    // boundary followed by "--" or by blanks and CRLF. Fails when no delimiter
    // ends it (a body cut short) or when there is no such part.
    Expected<std::string_view, std::string> part_content();

  private:
    enum class State { Start, AfterDelimiter, InContent, Done, Failed };

    void fail(std::string why);
    // Just past the first delimiter at or after `from` that ends its line as
    // a delimiter must, or npos. `delimiter_` is "\r\n--" and the boundary.
    std::size_t delimiter_end(std::size_t from) const;
    Expected<std::optional<MultipartPartHead>, std::string> read_head();

    std::string_view body_;
    std::string delimiter_;
    std::size_t at_ = 0;
    State state_ = State::Start;
    std::string error_;
};

}  // namespace zorv
