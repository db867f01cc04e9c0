#pragma once
// The request parser both servers read with: a Beast parser that keeps the
// request's head and its body (a string, or the body type a server gives),
// and unlike Beast's own:
//  - the trailer fields of a chunked body never join the head's fields:
//    nothing reads one, and a field sent after the body must not act as a
//    header of the request (X-Forwarded-Prefix, Connection, ...). They are
//    parsed, held to the limits below and dropped;
//  - a field limit, head and trailers together, and a bound on one field's
//    name and value (what the field store can keep), in the head and in the
//    trailers alike; past either, the error is http::error::header_limit;
//  - an HTTP/1.0 request with Transfer-Encoding is refused once its head is
//    parsed (http::error::bad_transfer_encoding): such a message's framing
//    cannot be trusted, so its body is not read and the connection must not
//    carry another request.
// Each field is seen once, however the bytes arrive, so the limits hold the
// same whole or in pieces.

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace zorv {

template <class Body>
class BasicRequestParser : public boost::beast::http::basic_parser<true> {
  public:
    using message_type = boost::beast::http::request<Body>;

    // The longest field name or value a request may carry, in its head or in
    // its trailers: the field store keeps no longer one.
    static constexpr std::size_t kMaxFieldPart = std::numeric_limits<std::uint16_t>::max() - 2;

    BasicRequestParser() = default;

    // The most fields, the head's and the trailers' together; none by default.
    void field_limit(std::size_t most) { field_limit_ = most; }

    message_type& get() { return message_; }
    const message_type& get() const { return message_; }
    message_type release() { return std::move(message_); }

  private:
    using field = boost::beast::http::field;
    using verb = boost::beast::http::verb;
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;

    void on_request_impl(verb method, string_view method_text, string_view target, int version,
                         error_code&) override {
        message_.target(target);
        if (method != verb::unknown)
            message_.method(method);
        else
            message_.method_string(method_text);
        message_.version(static_cast<unsigned>(version));
    }

    void on_response_impl(int, string_view, int, error_code&) override {}

    void on_field_impl(field name, string_view name_text, string_view value,
                       error_code& ec) override {
        ++fields_seen_;
        if (fields_seen_ > field_limit_ || name_text.size() > kMaxFieldPart ||
            value.size() > kMaxFieldPart) {
            ec = boost::beast::http::error::header_limit;
            return;
        }
        if (is_header_done()) return;  // a trailer field
        if (name == field::transfer_encoding) has_transfer_encoding_ = true;
        message_.insert(name, name_text, value);
    }

    void on_header_impl(error_code& ec) override {
        if (has_transfer_encoding_ && message_.version() < 11)
            ec = boost::beast::http::error::bad_transfer_encoding;
    }

    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override {
        body_.init(length, ec);
    }

    std::size_t on_body_impl(string_view body, error_code& ec) override {
        return body_.put(boost::asio::buffer(body.data(), body.size()), ec);
    }

    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
        return body_.put(boost::asio::buffer(body.data(), body.size()), ec);
    }

    void on_finish_impl(error_code& ec) override { body_.finish(ec); }

    message_type message_;
    typename Body::reader body_{message_, message_.body()};
    std::size_t field_limit_ = std::numeric_limits<std::size_t>::max();
    std::size_t fields_seen_ = 0;
    bool has_transfer_encoding_ = false;
};

using RequestParser = BasicRequestParser<boost::beast::http::string_body>;

}  // namespace zorv
