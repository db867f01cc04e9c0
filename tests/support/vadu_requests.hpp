#pragma once
// Requests to the real vadu-local process written and read by hand, for the
// live tests that send what the application's client never would (a head
// alone, a body in parts) and read the store's RPC answers.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_post.hpp"

namespace zorv::testing {

// The deadline of a live test's wait on the store's state: reached only
// when something is wrong, so generous enough for the sanitizer build on
// busy processors.
inline constexpr std::chrono::seconds kPatience{60};

// A create of the person `name` whose note is `note_bytes` long, in the
// record writer's own form: a body of about that many bytes.
std::string create_of_size(std::size_t note_bytes, std::string_view name = "n");

// The head of a POST to the business RPC endpoint announcing a body of
// `length` bytes; `more` adds header lines, each ending in "\r\n".
std::string post_head(std::size_t length, std::string_view more = "");
// The same for a chunked body.
std::string chunked_post_head();
// `body` as a whole request: its head, then itself.
std::string post_request(std::string_view body);

// The RPC answer an HTTP answer carries; none unless it came with 200 and
// parses as JSON.
std::optional<nlohmann::json> rpc_answer(const HttpAnswer& answer);
// An answer's error message, or the whole answer when it has none.
std::string rpc_message(const std::optional<nlohmann::json>& answer);
std::string rpc_message(const HttpAnswer& answer);
// Whether the request was kept: its answer has a result.
bool kept(const std::optional<nlohmann::json>& answer);
bool kept(const HttpAnswer& answer);

// The body of the answer read on `socket` until the store closes it: what
// follows the head's blank line, or all that came when no head did.
std::string body_at_close(boost::asio::ip::tcp::socket& socket);

// One connection to the store, written and read as a test says.
class RawClient {
  public:
    explicit RawClient(std::uint16_t port);

    // False when the store has closed the connection.
    bool send(std::string_view bytes);
    // Whether the store has answered (or closed) by now.
    bool answered();
    // The next answer's head, an interim one (100 Continue) included; empty
    // when the store closed first.
    std::string head();
    // The RPC answer whose head is `head`; none when it could not be read.
    std::optional<nlohmann::json> answer(const std::string& head);
    std::optional<nlohmann::json> answer() { return answer(head()); }
    // The answer's body read until the store closes the connection (a
    // refused request's connection closes); none when it is not JSON.
    std::optional<nlohmann::json> answer_at_close();

    // Posts `body` as curl does a large one: its head first, asking to be
    // told before the body is sent, which is sent only when told.
    struct Posted {
        std::optional<nlohmann::json> answer;
        bool told = false;  // to send its body (`100 Continue`)
    };
    Posted post(std::string_view body);
    // Sends a whole request and reads its answer.
    std::optional<nlohmann::json> call(std::string_view request);

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string read_;  // what came past the answer read last
};

}  // namespace zorv::testing
