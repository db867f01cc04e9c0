// The local record store's table of a server's connections on its own, over
// loopback connections: a connection idle past its limit, or idle longest
// when a new one needs its descriptor, is closed, unless its next request
// has begun to come by then.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "vadu_local/connection_table.hpp"

namespace zorv::vadu {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Phase = ConnectionTable::Phase;

// One loopback connection: the server's end in the table, the client's here.
struct Connection {
    explicit Connection(asio::io_context& io) : client(io), server(io) {}
    tcp::socket client;
    beast::tcp_stream server;
    ConnectionTable::Place place;
};

class ConnectionTableTest : public ::testing::Test {
  protected:
    // A connection entered in the table, idle since long before any limit.
    std::unique_ptr<Connection> idle_connection() {
        auto connection = std::make_unique<Connection>(io_);
        connection->client.connect(acceptor_.local_endpoint());
        connection->server.socket() = acceptor_.accept();
        connection->place = table_.enter(connection->server, {});
        table_.set_idle(connection->place, Phase::Idle);
        connection->place->idle_since -= std::chrono::hours(1);
        return connection;
    }
    // Whether the bytes `client` sent have come to `server`'s end, giving up
    // after a minute.
    static bool arrived(Connection& connection) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        beast::error_code error;
        while (connection.server.socket().available(error) == 0 && !error) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::yield();
        }
        return !error;
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    ConnectionTable table_;
};

// The oldest idle connection has begun its next request as the table acts
// on it, in the same turn of the loop as its bytes came: it is taken as
// reading it, and kept; the other, silent, is closed instead.
TEST_F(ConnectionTableTest, AConnectionWhoseRequestHasBegunIsNotClosedAsIdle) {
    struct Case {
        const char* what;
        std::function<void(ConnectionTable&)> act;
    };
    const std::vector<Case> cases{
        {"the sweep past the idle limit",
         [](ConnectionTable& table) {
             table.close_idle_past(std::chrono::seconds(300), std::chrono::steady_clock::now());
         }},
        {"giving way", [](ConnectionTable& table) { EXPECT_TRUE(table.give_way()); }},
    };
    for (const Case& c : cases) {
        auto begun = idle_connection();
        auto silent = idle_connection();
        asio::write(begun->client,
                    asio::buffer(std::string_view("POST /zorv_vadu_business/rpc HTTP/1.1\r\n")));
        ASSERT_TRUE(arrived(*begun)) << c.what;

        c.act(table_);
        EXPECT_EQ(begun->place->phase, Phase::Reading) << c.what;
        EXPECT_TRUE(begun->server.socket().is_open()) << c.what;
        EXPECT_EQ(silent->place->phase, Phase::Closed) << c.what;
        EXPECT_FALSE(silent->server.socket().is_open()) << c.what;
        EXPECT_TRUE(table_.idle.empty()) << c.what;
        table_.leave(begun->place);
        table_.leave(silent->place);
    }
}

}  // namespace
}  // namespace zorv::vadu
