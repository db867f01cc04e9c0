/*
 * Sends one HTTP request over a new loopback connection and gathers the reply's status, body and
 * headers. Both senders share the connecting helper and the reader; one writes the caller's text
 * untouched, the other builds a message from its parts. Failures to connect, write or read are
 * thrown, since those calls take no error code.
 */
#include "support/http_post.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zorv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

HttpAnswer read_answer(beast::tcp_stream& stream) {
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A longer body makes http::read throw; without this line Beast's smaller default limit for
    // responses would apply.
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    // The answer is complete by now, so an error from the shutdown, such as a peer that closed
    // first, changes nothing.
    beast::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    HttpAnswer answer{parser.get().result_int(), parser.get().body(), {}};
    for (const auto& field : parser.get())
        answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return answer;
}

void connect(beast::tcp_stream& stream, std::uint16_t port) {
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

}  // namespace

std::string HttpAnswer::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (beast::iequals(n, name)) return v;
    return "<none>";
}

HttpAnswer http_raw(std::uint16_t port, const std::string& request_text) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    connect(stream, port);
    asio::write(stream, asio::buffer(request_text));
    return read_answer(stream);
}

HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& body) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    connect(stream, port);

    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, "127.0.0.1");
    // set replaces, so a caller's Host wins over the one above, and the last of repeated names
    // stays.
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    // Comes after the body is set, because Content-Length is derived from its size.
    request.prepare_payload();
    http::write(stream, request);
    return read_answer(stream);
}

}  // namespace zorv::testing
