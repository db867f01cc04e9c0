#pragma once
// The request and response as handlers see them: plain values, no network
// library types, so page code compiles quickly and is tested without sockets.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv {

// Header fields in arrival order; names compare without regard to case.
class Headers {
  public:
    using Field = std::pair<std::string, std::string>;

    // The first field of that name, or null.
    const std::string* find(std::string_view name) const;
    // Every value of that name, in order.
    std::vector<std::string_view> all(std::string_view name) const;
    void add(std::string name, std::string value);
    // Replaces every field of that name with one field.
    void set(std::string_view name, std::string value);
    void remove(std::string_view name);

    const std::vector<Field>& fields() const { return fields_; }
    std::size_t size() const { return fields_.size(); }

  private:
    std::vector<Field> fields_;
};

bool iequals(std::string_view a, std::string_view b);

enum class Method { Get, Head, Post, Put, Delete, Patch, Options, Other };

Method parse_method(std::string_view text);
std::string_view method_name(Method method);

struct Request {
    Method method = Method::Get;
    std::string method_text = "GET";
    // The request target as sent: path and query, percent-encoded.
    std::string target = "/";
    Headers headers;
    std::string body;
    // The body was longer than the server reads; `body` is empty then.
    bool body_too_large = false;
    // When the server had read the request whole: its time with the record
    // store counts from then, waiting for a thread included. None (a request
    // made up in a test): from its first record-store call.
    std::optional<std::chrono::steady_clock::time_point> arrived;

    // The path part of the target (before "?"), still percent-encoded.
    std::string_view path() const;
    // The query part of the target (after "?"), empty without one.
    std::string_view query() const;
    // The media type of the content-type header without its parameters and
    // surrounding blanks ("application/json"), empty without one.
    std::string_view content_type_essence() const;
};

// A file sent as a response body: an open descriptor that the server reads
// in bounded pieces while it writes the answer, so a large file is never held
// whole. Closed when the last response holding it goes.
class BodyFile {
  public:
    // Takes over `fd`; `size` is what is sent (and announced as the length):
    // the size of the file as it was opened.
    BodyFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~BodyFile();
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

  private:
    int fd_;
    std::uint64_t size_;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // When set, the body is this file's bytes and `body` is not sent.
    std::shared_ptr<const BodyFile> body_file;

    static Response html(std::string body, int status = 200);
    static Response text(std::string body, int status = 200);
    // `json_text` is already serialised JSON.
    static Response json(std::string json_text, int status = 200);
    // 303 See Other to `location`, empty body.
    static Response see_other(std::string location);
    // A status with an empty body and no content type.
    static Response empty(int status);

    Response& with_header(std::string name, std::string value) &;
    Response&& with_header(std::string name, std::string value) &&;
};

}  // namespace zorv
