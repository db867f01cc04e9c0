/*
 * Writes HTTP requests to the service as plain text, so a test controls each byte, and reads the
 * answers back. Free functions build heads and bodies and reduce an answer to its JSON, its
 * message or whether it holds a result. RawClient works on one loopback connection: bytes that
 * arrive beyond the part being read wait in read_, where the next read begins, so a head has to be
 * taken off before its body. Connecting throws on failure, while later socket errors show in the
 * returned values.
 */
#include "support/vadu_requests.hpp"

#include <fmt/format.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace zorv::testing {

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// `framing` brings the line end of each of its header lines; the last "\r\n" here is the blank
// line that closes the head.
std::string head_with(std::string_view framing) {
    return fmt::format(
        "POST /zorv_vadu_business/rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Zorv-Context: larkmoor\r\n"
        "{}\r\n",
        framing);
}

// What follows the head's blank line in `text`, or all of it when it holds
// no head.
std::string body_of(const std::string& text) {
    const auto body = text.find("\r\n\r\n");
    return body == std::string::npos ? text : text.substr(body + 4);
}

}  // namespace

// `note_bytes` is the size of the note alone. The request is longer by the other fields and by the
// escapes JSON needs for quotes and line breaks.
std::string create_of_size(std::size_t note_bytes, std::string_view name) {
    const json request{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "business.person.set"},
                       {"params",
                        {{"obj", fmt::format("P:\nname = \"{}\"\nnote = \"{}\"\nsid = \"0000\"\n",
                                             name, std::string(note_bytes, 'x'))}}}};
    return request.dump();
}

// The length is only declared, so a test may send fewer or more bytes than it names. Header lines
// in `more` each need their own "\r\n".
std::string post_head(std::size_t length, std::string_view more) {
    return head_with(fmt::format("Content-Length: {}\r\n{}", length, more));
}

std::string chunked_post_head() {
    return head_with("Transfer-Encoding: chunked\r\n");
}

std::string post_request(std::string_view body) {
    return post_head(body.size()) + std::string(body);
}

std::optional<json> rpc_answer(const HttpAnswer& answer) {
    if (answer.status != 200) return std::nullopt;
    // With exceptions turned off, text that is not JSON comes back as a discarded value.
    auto parsed = json::parse(answer.body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string rpc_message(const std::optional<json>& answer) {
    if (!answer) return "no answer";
    if (answer->contains("error")) return (*answer)["error"]["message"].get<std::string>();
    return answer->dump();
}

std::string rpc_message(const HttpAnswer& answer) {
    const auto parsed = rpc_answer(answer);
    if (!parsed) return fmt::format("no RPC answer ({})", answer.status);
    return rpc_message(parsed);
}

bool kept(const std::optional<json>& answer) {
    // The key alone decides, so a result of null counts as kept.
    return answer && answer->contains("result");
}

bool kept(const HttpAnswer& answer) {
    return kept(rpc_answer(answer));
}

std::string body_at_close(asio::ip::tcp::socket& socket) {
    std::string text;
    boost::system::error_code error;
    // Reads until the peer closes, which asio reports as an error; the text gathered by then is
    // kept whatever the error was.
    asio::read(socket, asio::dynamic_buffer(text), error);
    return body_of(text);
}

RawClient::RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
}

bool RawClient::send(std::string_view bytes) {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(bytes), error);
    return !error;
}

bool RawClient::answered() {
    boost::system::error_code error;
    // Does not wait. A failed socket counts as answered too, and `error` is tested last because
    // available() sets it.
    return !read_.empty() || socket_.available(error) > 0 || error;
}

std::string RawClient::head() {
    boost::system::error_code error;
    // read_until may take in more than the head. `end` is the length up to and including the blank
    // line; the rest stays in read_ as the start of the body.
    const std::size_t end =
        asio::read_until(socket_, asio::dynamic_buffer(read_), "\r\n\r\n", error);
    if (error) return {};
    std::string head = read_.substr(0, end);
    read_.erase(0, end);
    return head;
}

std::optional<json> RawClient::answer(const std::string& head) {
    if (head.empty()) return std::nullopt;
    const auto at = head.find("Content-Length: ");
    if (at == std::string::npos) return std::nullopt;
    // 16 is the length of "Content-Length: ", and stoul stops at the line end.
    const std::size_t length = std::stoul(head.substr(at + 16));
    boost::system::error_code error;
    // Part of the body may have come with the head: with a length of 100 and 30 bytes in read_, 70
    // more are read.
    if (read_.size() < length)
        asio::read(socket_, asio::dynamic_buffer(read_),
                   asio::transfer_exactly(length - read_.size()), error);
    if (read_.size() < length) return std::nullopt;
    auto parsed = json::parse(read_.substr(0, length), nullptr, false);
    read_.erase(0, length);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::optional<json> RawClient::answer_at_close() {
    boost::system::error_code error;
    asio::read(socket_, asio::dynamic_buffer(read_), error);
    // read_ still holds the head if nobody took it off; otherwise it is all body, and body_of
    // returns it whole.
    auto parsed = json::parse(body_of(read_), nullptr, false);
    read_.clear();
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

RawClient::Posted RawClient::post(std::string_view body) {
    if (!send(post_head(body.size(), "Expect: 100-continue\r\n"))) return {};
    std::string first = head();
    // Any other first head is the final answer, given without the body being sent. It has already
    // left read_, so it is passed on instead of being read again.
    if (!first.starts_with("HTTP/1.1 100 ")) return {answer(first)};
    if (!send(body)) return {std::nullopt, true};
    return {answer(), true};
}

std::optional<json> RawClient::call(std::string_view request) {
    if (!send(request)) return std::nullopt;
    return answer();
}

}  // namespace zorv::testing
