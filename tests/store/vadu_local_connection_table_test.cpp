// The local record store's table of a server's connections on its own, over
// loopback connections: a connection idle past its limit, or idle longest
// when a new one needs its descriptor, is closed, unless its next request
// has begun to come by then.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "vadu_local/http/connection_table.hpp"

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
    // The test's thread moves the entries, as a server's loop would.
    ConnectionTableTest() { table_.owned_by_this_thread(); }
    // A connection entered in the table, about to read its first request.
    std::unique_ptr<Connection> entered() {
        auto connection = std::make_unique<Connection>(io_);
        connection->client.connect(acceptor_.local_endpoint());
        connection->server.socket() = acceptor_.accept();
        connection->place = table_.enter(connection->server, {});
        return connection;
    }
    // The same, idle from now.
    std::unique_ptr<Connection> idle_connection() {
        auto connection = entered();
        table_.idle(connection->place);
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
    // Long past any limit: what was idle at the start has been idle past it.
    const std::chrono::steady_clock::time_point later_ =
        std::chrono::steady_clock::now() + std::chrono::hours(1);
};

// The oldest idle connection has begun its next request as the table acts
// on it, in the same turn of the loop as its bytes came: it is taken as
// reading it, and kept; the other, silent, is closed instead.
TEST_F(ConnectionTableTest, AConnectionWhoseRequestHasBegunIsNotClosedAsIdle) {
    struct Case {
        const char* what;
        std::function<void(ConnectionTable&, std::chrono::steady_clock::time_point)> act;
    };
    const std::vector<Case> cases{
        {"the sweep past the idle limit",
         [](ConnectionTable& table, std::chrono::steady_clock::time_point now) {
             table.close_idle_past(std::chrono::seconds(300), now);
         }},
        {"giving way",
         [](ConnectionTable& table, std::chrono::steady_clock::time_point now) {
             EXPECT_TRUE(table.give_way(now));
         }},
    };
    for (const Case& c : cases) {
        auto begun = idle_connection();
        auto silent = idle_connection();
        asio::write(begun->client,
                    asio::buffer(std::string_view("POST /zorv_vadu_business/rpc HTTP/1.1\r\n")));
        ASSERT_TRUE(arrived(*begun)) << c.what;

        c.act(table_, later_);
        EXPECT_EQ(table_.phase(begun->place), Phase::Reading) << c.what;
        EXPECT_TRUE(begun->server.socket().is_open()) << c.what;
        EXPECT_TRUE(table_.closed(silent->place)) << c.what;
        EXPECT_FALSE(silent->server.socket().is_open()) << c.what;
        EXPECT_FALSE(table_.next_to_give_way()) << c.what;
        table_.leave(begun->place);
        table_.leave(silent->place);
    }
}

// However a connection came to its phase, it gives way only while it holds
// nothing of a request (idle or lingering), and is swept past the idle
// limit only while idle; the table closes it then, and only then. Once it
// leaves, nothing is left to give way.
TEST_F(ConnectionTableTest, AConnectionGivesWayOnlyWhileItHoldsNothing) {
    using Place = ConnectionTable::Place;
    asio::steady_timer room(io_);
    struct Case {
        const char* what;
        std::function<void(Place)> moves;
        bool gives_way;
        bool swept;
    };
    ConnectionTable& t = table_;
    const std::vector<Case> cases{
        {"idle", [&](Place p) { t.idle(p); }, true, true},
        {"reading after idle",
         [&](Place p) {
             t.idle(p);
             t.reading(p);
         },
         false, false},
        {"idle again after reading",
         [&](Place p) {
             t.idle(p);
             t.reading(p);
             t.idle(p);
         },
         true, true},
        {"waiting for room",
         [&](Place p) {
             t.reading(p);
             t.waiting_for_room(p, room);
         },
         false, false},
        {"answering after idle",
         [&](Place p) {
             t.idle(p);
             t.reading(p);
             t.answering(p);
         },
         false, false},
        {"sending", [&](Place p) { t.sending(p); }, false, false},
        {"lingering after sending",
         [&](Place p) {
             t.sending(p);
             t.lingering(p);
         },
         true, false},
        {"lingering after idle",
         [&](Place p) {
             t.idle(p);
             t.lingering(p);
         },
         true, false},
    };
    for (const Case& c : cases) {
        for (const bool swept : {false, true}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.what, swept ? "swept" : "giving way"));
            auto connection = entered();
            const Place place = connection->place;
            c.moves(place);
            const Phase moved_to = table_.phase(place);
            const bool closed = swept ? c.swept : c.gives_way;
            if (swept)
                table_.close_idle_past(std::chrono::seconds(300), later_);
            else
                EXPECT_EQ(table_.give_way(later_), c.gives_way);
            EXPECT_EQ(table_.closed(place), closed);
            EXPECT_EQ(connection->server.socket().is_open(), !closed);
            if (!closed) EXPECT_EQ(table_.phase(place), moved_to);
            EXPECT_EQ(table_.next_to_give_way().has_value(), !closed && c.gives_way);
            table_.leave(place);
            EXPECT_FALSE(table_.next_to_give_way());
            EXPECT_FALSE(table_.give_way(later_));
        }
    }
}

// Connections give way in the order they came to hold nothing: one that
// read a request since it was first idle goes after those idle since, and
// none gives way before it has been idle kIdleBeforeGivingWay.
TEST_F(ConnectionTableTest, TheConnectionHoldingNothingLongestGivesWayFirst) {
    const auto before = std::chrono::steady_clock::now();
    auto first = idle_connection();
    auto second = idle_connection();
    auto third = idle_connection();
    EXPECT_FALSE(table_.give_way(before)) << "a connection idle a moment only gave way";
    table_.reading(first->place);
    table_.lingering(first->place);

    for (Connection* next : {second.get(), third.get(), first.get()}) {
        ASSERT_TRUE(table_.give_way(later_));
        EXPECT_TRUE(table_.closed(next->place));
    }
    EXPECT_FALSE(table_.give_way(later_));
    for (Connection* connection : {first.get(), second.get(), third.get()})
        table_.leave(connection->place);
}

}  // namespace
}  // namespace zorv::vadu
