#pragma once
// A deadline for the reads of one connection: once it passes, the read
// waiting on the socket is cancelled and every later read through it fails
// at once with operation_aborted, so a deadline that falls while no read is
// waiting (its bytes came in the same pass) still ends the wait for more.
//
// A timer's handler may already be queued when the deadline is stopped or
// its owner ends, and neither cancel() nor the timer's destructor stops it
// then; so the handler reaches the socket only through a shared state whose
// generation stopping and ending advance: a stale handler does nothing.
// The owner, the socket and the timer live on one single-threaded event loop.

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

namespace zorv {

template <class Socket>
class SocketDeadline {
  public:
    explicit SocketDeadline(Socket& socket)
        : timer_(socket.get_executor()), state_(std::make_shared<State>(State{&socket})) {}
    ~SocketDeadline() { ++state_->generation; }
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // Starts the deadline `within` from now, unless it is running already.
    void start(std::chrono::steady_clock::duration within) {
        if (running_) return;
        running_ = true;
        timer_.expires_after(within);
        timer_.async_wait(
            [state = state_, generation = state_->generation](const boost::system::error_code& ec) {
                if (ec || state->generation != generation) return;
                state->expired = true;
                boost::system::error_code ignored;
                state->socket->cancel(ignored);
            });
    }

    // Stops the deadline and forgets that it expired; a handler already
    // queued does nothing.
    void stop() {
        ++state_->generation;
        state_->expired = false;
        running_ = false;
        timer_.cancel();
    }

    bool expired() const { return state_->expired; }

    // A read of the socket, failing at once once the deadline has passed.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& buffers) {
                if (!state_->expired) {
                    state_->socket->async_read_some(buffers, std::move(handler));
                    return;
                }
                boost::asio::post(timer_.get_executor(), [handler = std::move(handler)]() mutable {
                    std::move(handler)(boost::asio::error::operation_aborted, std::size_t{0});
                });
            },
            token, buffers);
    }

  private:
    struct State {
        Socket* socket;
        std::uint64_t generation = 0;
        bool expired = false;
    };
    boost::asio::steady_timer timer_;
    std::shared_ptr<State> state_;
    bool running_ = false;
};

}  // namespace zorv
