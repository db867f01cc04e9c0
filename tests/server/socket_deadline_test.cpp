#include "server/socket_deadline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorv::testing {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

// A stand-in for a socket whose bytes come in before the event loop sees
// it readable: bytes `hold()` puts in wait there (available() counts them)
// and a read waiting for them gets them only at `deliver()`. A read started
// while bytes are there takes them at once, as a socket's read does.
class HeldBytesSocket {
  public:
    using executor_type = asio::io_context::executor_type;
    explicit HeldBytesSocket(asio::io_context& io) : io_(io) {}
    executor_type get_executor() { return io_.get_executor(); }

    std::size_t available(error_code& ec) {
        ec = {};
        return held_.size();
    }
    void cancel(error_code& ec) {
        ec = {};
        finish_pending(asio::error::operation_aborted);
    }
    void hold(const std::string& bytes) { held_ += bytes; }
    void deliver() {
        if (!held_.empty()) finish_pending({});
    }
    bool read_waiting() const { return static_cast<bool>(pending_); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& buffers) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                pending_ = [this, shared, buffers](error_code ec) {
                    const std::size_t n = ec ? 0 : asio::buffer_copy(buffers, asio::buffer(held_));
                    held_.erase(0, n);
                    asio::post(io_, [shared, ec, n] { std::move (*shared)(ec, n); });
                };
                if (!held_.empty()) finish_pending({});
            },
            token, buffers);
    }

  private:
    void finish_pending(error_code ec) {
        if (!pending_) return;
        auto finish = std::move(pending_);
        pending_ = nullptr;
        finish(ec);
    }

    asio::io_context& io_;
    std::string held_;
    std::function<void(error_code)> pending_;
};

struct Read {
    error_code error;
    std::string bytes;
};

class SocketDeadlineTest : public ::testing::Test {
  protected:
    // Starts a read through the deadline; its outcome lands in the result.
    std::shared_ptr<std::optional<Read>> start_read() {
        auto result = std::make_shared<std::optional<Read>>();
        auto buffer = std::make_shared<std::array<char, 64>>();
        deadline_.async_read_some(asio::buffer(*buffer),
                                  [result, buffer](error_code ec, std::size_t n) {
                                      *result = Read{ec, std::string(buffer->data(), n)};
                                  });
        return result;
    }
    // Runs the loop until the deadline has passed.
    void pass_deadline() {
        deadline_.start(1ms);
        while (!deadline_.expired()) io_.run_one();
    }
    void run() {
        io_.restart();
        io_.run();
    }

    asio::io_context io_;
    HeldBytesSocket socket_{io_};
    SocketDeadline<HeldBytesSocket> deadline_{socket_};
};

TEST_F(SocketDeadlineTest, BytesInTheSocketWhenADeadlinePassesDuringAReadAreRead) {
    auto first = start_read();
    socket_.hold("0\r\n\r\n");
    pass_deadline();
    socket_.deliver();
    run();
    ASSERT_TRUE(*first);
    EXPECT_FALSE((*first)->error) << (*first)->error.message();
    EXPECT_EQ((*first)->bytes, "0\r\n\r\n");
    // Nothing more waits: the next read fails at once.
    auto second = start_read();
    run();
    ASSERT_TRUE(*second);
    EXPECT_EQ((*second)->error, asio::error::operation_aborted);
    EXPECT_FALSE(socket_.read_waiting());
}

TEST_F(SocketDeadlineTest, AReadAfterTheDeadlineTakesOnlyTheBytesThatWaitedThen) {
    socket_.hold("abc");
    pass_deadline();
    socket_.hold("def");
    auto first = start_read();
    run();
    ASSERT_TRUE(*first);
    EXPECT_FALSE((*first)->error) << (*first)->error.message();
    EXPECT_EQ((*first)->bytes, "abc");
    auto second = start_read();
    run();
    ASSERT_TRUE(*second);
    EXPECT_EQ((*second)->error, asio::error::operation_aborted);
}

TEST_F(SocketDeadlineTest, AReadWaitingOnAnEmptySocketEndsAtTheDeadlineAndStopResetsIt) {
    auto first = start_read();
    pass_deadline();
    run();
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->error, asio::error::operation_aborted);
    EXPECT_FALSE(socket_.read_waiting());
    // Stopped, the deadline no longer fails reads: this one waits for bytes.
    deadline_.stop();
    EXPECT_FALSE(deadline_.expired());
    auto second = start_read();
    run();
    EXPECT_FALSE(*second);
    socket_.hold("x");
    socket_.deliver();
    run();
    ASSERT_TRUE(*second);
    EXPECT_EQ((*second)->bytes, "x");
}

}  // namespace
}  // namespace zorv::testing
