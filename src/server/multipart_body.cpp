/*
 * Reads a multipart/form-data body part by part, and parses the header values that this needs. The
 * boundary comes from the request's content type and is given to a MultipartReader, which walks
 * the body once from front to back. Callers alternate next_part, for a part's head, with
 * part_content, for its bytes; content left unread is skipped by the following next_part. The
 * reader's state and its position at_ carry the progress between calls, and a failure in the body
 * is final.
 */
#include "server/multipart_body.hpp"

#include <algorithm>

#include "server/http_blanks.hpp"

namespace zorv {

namespace {

// The longest boundary that MIME permits; multipart_boundary refuses 71 bytes.
constexpr std::size_t kMaxBoundaryBytes = 70;

// Separators such as ";", "=" and the double quote are absent, and that is what ends an unquoted
// name or value in header_parameters.
bool is_token_char(char ch) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

void skip_blanks(std::string_view text, std::size_t& at) {
    while (at < text.size() && is_http_blank(text[at])) ++at;
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return lower;
}

// The first item of a header value and the parameter list after it.
std::pair<std::string_view, std::string_view> split_first_item(std::string_view value) {
    // min turns npos into the length, so a value without parameters yields an empty rest where
    // substr would otherwise throw. The rest keeps its leading semicolon, which header_parameters
    // expects.
    std::size_t semicolon = std::min(value.find(';'), value.size());
    return {trim_http_blanks(value.substr(0, semicolon)), value.substr(semicolon)};
}

// With duplicates the first one counts. The name must be given in lower case, as header_parameters
// stores its keys that way.
const std::string* first_parameter(const std::vector<std::pair<std::string, std::string>>& list,
                                   std::string_view name) {
    for (const auto& [key, value] : list)
        if (key == name) return &value;
    return nullptr;
}

// Whether a delimiter that ends at `at` ends a line as a delimiter must:
// "--" (the closing one) or blanks and CRLF.
bool ends_delimiter(std::string_view body, std::size_t at) {
    // The position may equal the body's length, where substr gives an empty view, but must not
    // exceed it. For boundary "ab" a line "--abc" fails both tests and so remains content.
    if (body.substr(at, 2) == "--") return true;
    skip_blanks(body, at);
    return body.substr(at, 2) == "\r\n";
}

}  // namespace

// Expects a list that is empty or starts with a semicolon after optional blanks. Names come back
// in lower case and values as sent, with duplicates kept in order. One malformed parameter voids
// the whole list, whereas an empty list is a valid result.
std::optional<std::vector<std::pair<std::string, std::string>>> header_parameters(
    std::string_view text) {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::size_t at = 0;
    while (true) {
        skip_blanks(text, at);
        if (at == text.size()) return parameters;
        // Also refuses leftovers after a value, such as the x in a="1"x.
        if (text[at] != ';') return std::nullopt;
        ++at;
        skip_blanks(text, at);
        // "a=1;" and "a=1; ;b=2" are read as browsers and servers commonly do.
        if (at == text.size() || text[at] == ';') continue;

        std::size_t name_start = at;
        while (at < text.size() && is_token_char(text[at])) ++at;
        std::string name = lower_ascii(text.substr(name_start, at - name_start));
        skip_blanks(text, at);
        if (name.empty() || at == text.size() || text[at] != '=') return std::nullopt;
        ++at;
        skip_blanks(text, at);

        std::string value;
        if (at < text.size() && text[at] == '"') {
            ++at;
            bool closed = false;
            while (at < text.size()) {
                char ch = text[at++];
                if (ch == '"') {
                    closed = true;
                    break;
                }
                // A backslash escapes just a quote or another backslash and is otherwise kept, so
                // a filename sent as "C:\temp" keeps its backslash.
                if (ch == '\\' && at < text.size() && (text[at] == '"' || text[at] == '\\'))
                    ch = text[at++];
                value += ch;
            }
            if (!closed) return std::nullopt;
        } else {
            std::size_t value_start = at;
            while (at < text.size() && is_token_char(text[at])) ++at;
            value = std::string(text.substr(value_start, at - value_start));
            // An unquoted value must have at least one character, while a="" is accepted as an
            // empty value.
            if (value.empty()) return std::nullopt;
        }
        parameters.emplace_back(std::move(name), std::move(value));
    }
}

// The type is compared without regard to case, but the boundary keeps its case because it is
// matched byte for byte in the body.
std::optional<std::string> multipart_boundary(std::string_view content_type) {
    auto [essence, rest] = split_first_item(content_type);
    if (lower_ascii(essence) != "multipart/form-data") return std::nullopt;
    auto parameters = header_parameters(rest);
    if (!parameters) return std::nullopt;
    const std::string* boundary = first_parameter(*parameters, "boundary");
    if (boundary == nullptr || boundary->empty() || boundary->size() > kMaxBoundaryBytes)
        return std::nullopt;
    for (char ch : *boundary) {
        // Where char is signed, bytes from 0x80 up would be negative and be taken for control
        // characters without this cast.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return *boundary;
}

// A missing content-type header and an unusable one get the same 400 answer.
Expected<std::string, Response> multipart_request_boundary(const Request& request) {
    const std::string* content_type = request.headers.find("content-type");
    std::optional<std::string> boundary;
    if (content_type != nullptr) boundary = multipart_boundary(*content_type);
    if (!boundary) return unexpected(Response::text(std::string(kMultipartBoundaryRefusal), 400));
    return std::move(*boundary);
}

// The parameters are parsed merely as a check and then returned as sent: "Text/Plain ;
// Charset=UTF-8" becomes "text/plain; Charset=UTF-8". "a/b/c" is refused, since a slash is no
// token character.
std::optional<std::string> normalized_media_type(std::string_view text) {
    text = trim_http_blanks(text);
    auto [essence, rest] = split_first_item(text);
    std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) ||
        !is_token(essence.substr(slash + 1)) || !header_parameters(rest))
        return std::nullopt;
    return lower_ascii(essence) + std::string(rest);
}

// The CRLF before a boundary line is part of the delimiter, so it does not end up in the content
// of the part before it.
MultipartReader::MultipartReader(std::string_view body, std::string_view boundary)
    : body_(body), delimiter_("\r\n--" + std::string(boundary)) {}

// Returns the position just after the boundary text, ahead of the closing "--" or the line end,
// which read_head still has to see. A match that does not end properly is passed over and the
// search resumes one byte later.
std::size_t MultipartReader::delimiter_end(std::size_t from) const {
    for (std::size_t found = body_.find(delimiter_, from); found != std::string_view::npos;
         found = body_.find(delimiter_, found + 1)) {
        if (ends_delimiter(body_, found + delimiter_.size())) return found + delimiter_.size();
    }
    return std::string_view::npos;
}

// Later calls to next_part and part_content repeat this first error.
void MultipartReader::fail(std::string why) {
    state_ = State::Failed;
    error_ = std::move(why);
}

Expected<std::optional<MultipartPartHead>, std::string> MultipartReader::next_part() {
    switch (state_) {
        case State::Failed:
            return unexpected(error_);
        // An empty optional means the end, and asking again gives the same; text after the closing
        // delimiter is not looked at.
        case State::Done:
            return std::optional<MultipartPartHead>();
        case State::InContent:
            // Reading the skipped content moves at_ to the next delimiter, so read_head finds its
            // place.
            if (auto skipped = part_content(); !skipped) return unexpected(skipped.error());
            break;
        case State::Start: {
            // The first delimiter opens the body or a line after a preamble.
            const std::string_view first = std::string_view(delimiter_).substr(2);
            if (body_.starts_with(first) && ends_delimiter(body_, first.size())) {
                at_ = first.size();
            } else if (std::size_t end = delimiter_end(0); end != std::string_view::npos) {
                at_ = end;
            } else {
                fail("no multipart boundary in the body");
                return unexpected(error_);
            }
            state_ = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter:
            break;
    }
    return read_head();
}

// Starts with at_ just after a boundary, and on success leaves it on the first byte of the part's
// content.
Expected<std::optional<MultipartPartHead>, std::string> MultipartReader::read_head() {
    std::string_view rest = body_.substr(at_);
    if (rest.starts_with("--")) {
        state_ = State::Done;
        return std::optional<MultipartPartHead>();
    }
    std::size_t at = 0;
    skip_blanks(rest, at);
    if (rest.substr(at, 2) != "\r\n") {
        fail("malformed multipart boundary line");
        return unexpected(error_);
    }
    at += 2;

    const std::size_t head_start = at;
    MultipartPartHead head;
    bool have_disposition = false;
    for (std::size_t lines = 0;; ++lines) {
        std::size_t line_end = rest.find("\r\n", at);
        if (line_end == std::string_view::npos) {
            fail("multipart part head cut short");
            return unexpected(error_);
        }
        // The empty line that closes the head is counted here too, so kMaxHeadLines header lines
        // pass and one more fails at that empty line.
        if (line_end - head_start > kMaxHeadBytes || lines > kMaxHeadLines) {
            fail("multipart part head too large");
            return unexpected(error_);
        }
        std::string_view line = rest.substr(at, line_end - at);
        // Advanced before the test for an empty line, so that after the loop it points past the
        // head.
        at = line_end + 2;
        if (line.empty()) break;

        std::size_t colon = line.find(':');
        // A blank is no token character, so "Name : x" and continuation lines that begin with a
        // blank are refused.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            fail("malformed multipart part header");
            return unexpected(error_);
        }
        std::string name = lower_ascii(line.substr(0, colon));
        std::string_view value = trim_http_blanks(line.substr(colon + 1));
        // The first Content-Disposition and the first Content-Type count; repeats and other fields
        // are ignored once their syntax has passed.
        if (name == "content-disposition" && !have_disposition) {
            have_disposition = true;
            auto parameters = header_parameters(split_first_item(value).second);
            if (!parameters) {
                fail("malformed Content-Disposition of a multipart part");
                return unexpected(error_);
            }
            if (const std::string* field = first_parameter(*parameters, "name")) head.name = *field;
            if (const std::string* file = first_parameter(*parameters, "filename"))
                head.filename = *file;
        } else if (name == "content-type" && !head.content_type) {
            head.content_type = std::string(value);
        }
    }
    // at counts from the start of rest, hence the addition.
    at_ += at;
    state_ = State::InContent;
    return std::optional<MultipartPartHead>(std::move(head));
}

Expected<std::string_view, std::string> MultipartReader::part_content() {
    if (state_ == State::Failed) return unexpected(error_);
    // Content can be taken once per part. This error leaves the state alone, so next_part still
    // works afterwards.
    if (state_ != State::InContent) return unexpected(std::string("no multipart part to read"));
    std::size_t end = delimiter_end(at_);
    if (end == std::string_view::npos) {
        fail("multipart part content cut short");
        return unexpected(error_);
    }
    // The search began at at_, so the length cannot go below zero. With at_ 30, end 46 and the
    // 6-byte delimiter of boundary "ab", the content is 10 bytes long.
    std::string_view content = body_.substr(at_, end - delimiter_.size() - at_);
    at_ = end;
    state_ = State::AfterDelimiter;
    return content;
}

}  // namespace zorv
