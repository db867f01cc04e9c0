// The local record store's connections under a low descriptor limit, on
// the real vadu-local process: the descriptors it counts are the ones the
// system lists for it, and connections that hold nothing of a request
// (idle between requests, or silent since they opened) are closed to make
// room for new ones, the application's own client going on as if the idle
// limit had closed them. States are held by polling what the system shows
// (the store's open descriptors, this process's sockets), never by a sleep.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "store/store.hpp"
#include "support/child_process.hpp"
#include "support/http_post.hpp"
#include "support/tcp_sockets.hpp"
#include "support/vadu_local_process.hpp"
#include "support/vadu_requests.hpp"

namespace zorv {
namespace {

using nlohmann::json;
using testing::VaduLocalProcess;
namespace asio = boost::asio;

std::string list_request() {
    return testing::post_request(R"({"jsonrpc":"2.0","id":1,"method":"business.person.list"})");
}

bool has(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid)))
        ++count;
    return count;
}

// This process's sockets to the store whose peer has closed its end.
std::size_t closed_by_the_store(std::uint16_t port) {
    return testing::loopback_sockets_to(port, "08");
}

// Connections this test holds open to the store.
class Clients {
  public:
    explicit Clients(std::uint16_t port) : port_(port) {}

    asio::ip::tcp::socket& open() {
        sockets_.push_back(std::make_unique<asio::ip::tcp::socket>(io_));
        sockets_.back()->connect({asio::ip::make_address("127.0.0.1"), port_});
        return *sockets_.back();
    }
    // One that gets its list call answered, then stays open, idle.
    void open_idle() {
        auto& socket = open();
        asio::write(socket, asio::buffer(list_request()));
        std::string answer;
        asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n");
    }
    void close_all() { sockets_.clear(); }

  private:
    std::uint16_t port_;
    asio::io_context io_;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets_;
};

// 32 loops under a limit of 200: the base no longer leaves room for a
// reader on every loop and checking thread at once. Every list call of 32
// clients is answered (or refused as busy, never failed for a database
// file that could not be opened), nothing is refused at accept, and the
// count a body's refusal names is the one /proc shows.
TEST(VaduLocalConnections, ManyLoopsUnderALowLimitCountTheirDescriptorsAsTheyAre) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt, {"--threads", "32"},
                             200);
    constexpr int kClients = 32, kCalls = 20;
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            auto store = Store::with_base_url("db", service.base_url());
            for (int call = 0; call < kCalls; ++call) {
                auto listed =
                    store->business_client("larkmoor")->call("person.list", json::object());
                if (!listed && !has(rpc_error_text(listed.error()), "Busy: "))
                    failures[i] = rpc_error_text(listed.error());
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");

    Clients idle(service.port());
    for (int i = 0; i < 10; ++i) idle.open_idle();
    auto& upload = idle.open();
    const std::string body = testing::create_of_size(400'000, "upload");
    asio::write(upload,
                asio::buffer(testing::post_head(body.size()) + body.substr(0, body.size() / 2)));
    const std::string refusal = testing::body_at_close(upload);
    const std::size_t listed = open_descriptors(service.pid());
    std::smatch named;
    ASSERT_TRUE(std::regex_search(refusal, named, std::regex(R"((\d+) of 200 are open)")))
        << refusal;
    const long counted = std::stol(named[1]);
    EXPECT_NEAR(counted, static_cast<long>(listed), 5) << refusal;

    const std::string log = service.log();
    EXPECT_FALSE(has(log, "unable to open database file")) << log;
    EXPECT_FALSE(has(log, "accept failed")) << log;
}

// Under a limit of 128, idle and silent connections beyond what the table
// holds: the oldest give way, so an honest create sent after them is
// answered, and a second one after it.
TEST(VaduLocalConnections, IdleAndSilentConnectionsGiveWayToNewOnes) {
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt, {"--threads", "2"},
                             128);
    Clients crowd(service.port());
    for (int i = 0; i < 40; ++i) crowd.open_idle();
    for (int i = 0; i < 128; ++i) crowd.open();
    ASSERT_TRUE(testing::eventually([&] { return closed_by_the_store(service.port()) > 0; },
                                    testing::kPatience))
        << "no connection gave way; the store has " << open_descriptors(service.pid())
        << " descriptors open";

    for (const char* name : {"first", "second"}) {
        auto answer = testing::http_raw(
            service.port(), testing::post_request(testing::create_of_size(2'000, name)));
        EXPECT_EQ(answer.status, 200u) << name;
        EXPECT_TRUE(has(answer.body, "\"result\"")) << name << ": " << answer.body;
    }
    EXPECT_FALSE(has(service.log(), "accept failed")) << service.log();
}

// The application's client keeps its connection alive between calls; the
// store closes it to make room for new connections. The next read and the
// next write go through on new connections, the write sent once.
TEST(VaduLocalConnections, TheStoreClientGoesOnWhenItsIdleConnectionGivesWay) {
    // One loop: its connections give way in the order they went idle, the
    // client's first.
    VaduLocalProcess service(VaduLocalProcess::LeakCheck::Off, std::nullopt, {"--threads", "1"},
                             128);
    auto client = Store::with_base_url("db", service.base_url())->business_client("larkmoor");
    auto first = client->call("person.set", json{{"obj", "P:\nname = \"Ada\"\nsid = \"0000\"\n"}});
    ASSERT_TRUE(first) << rpc_error_text(first.error());

    // Silent connections past what the table holds, until the store has
    // closed the longest idle one: the client's.
    auto crowd_out = [&](Clients& crowd) {
        const std::size_t closed_before = closed_by_the_store(service.port());
        for (int i = 0; i < 128; ++i) crowd.open();
        return testing::eventually(
            [&] { return closed_by_the_store(service.port()) > closed_before; },
            testing::kPatience);
    };
    {
        Clients crowd(service.port());
        ASSERT_TRUE(crowd_out(crowd)) << "the client's connection never gave way";
        auto listed = client->call("person.list", json::object());
        ASSERT_TRUE(listed) << rpc_error_text(listed.error());
        EXPECT_EQ(*listed, *first);
    }
    Clients crowd(service.port());
    ASSERT_TRUE(crowd_out(crowd)) << "the client's second connection never gave way";
    auto second = client->call("person.set", json{{"obj", "P:\nname = \"Bo\"\nsid = \"0000\"\n"}});
    ASSERT_TRUE(second) << rpc_error_text(second.error());
    crowd.close_all();
    auto listed = client->call("person.list", json::object());
    ASSERT_TRUE(listed) << rpc_error_text(listed.error());
    EXPECT_EQ(*listed, *first + "\n" + *second) << "the write went out more than once";
}

}  // namespace
}  // namespace zorv
