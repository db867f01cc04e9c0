#pragma once
// A deadline for the reads of one connection. When it passes, the bytes
// already waiting in the socket are still taken (the event loop may see the
// timer before it sees the socket readable, though a request's last bytes
// came in time): the read waiting on the socket is cancelled only when none
// wait, and a later read takes what the socket holds, up to what waited
// then, without waiting for more. Once none is there, every read fails at
// once with operation_aborted, so a deadline that falls while no read is
// waiting (its bytes came in the same pass) still ends the wait for more.
//
// A timer's handler may already be queued when the deadline is stopped or
// its owner ends, and neither cancel() nor the timer's destructor stops it
// then; so the handler reaches the socket only through a shared state whose
// generation stopping and ending advance: a stale handler does nothing.
// The owner, the socket and the timer live on one single-threaded event loop.
// `Socket` is a stream socket or a stand-in with get_executor(),
// async_read_some(), available(error_code&) and cancel(error_code&).

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>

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
                boost::system::error_code error;
                const std::size_t waiting = state->socket->available(error);
                state->waiting = error ? 0 : waiting;
                // A read waiting on the socket completes with the bytes
                // that are there. It is not counted against them (its
                // answer may be queued already, with bytes that came before),
                // so a later read may take as many again: never more.
                if (state->waiting == 0) state->socket->cancel(error);
            });
    }

    // Stops the deadline and forgets that it expired; a handler already
    // queued does nothing.
    void stop() {
        ++state_->generation;
        state_->expired = false;
        state_->waiting = 0;
        running_ = false;
        timer_.cancel();
    }

    bool expired() const { return state_->expired; }

    // A read of the socket; once the deadline has passed, of bytes already
    // in it only, and failing at once when there are none.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& buffers) {
                if (!state_->expired) {
                    state_->socket->async_read_some(buffers, std::move(handler));
                    return;
                }
                boost::system::error_code error;
                std::size_t in_socket = state_->waiting == 0 ? 0 : state_->socket->available(error);
                if (error) in_socket = 0;
                if (in_socket == 0) {
                    boost::asio::post(timer_.get_executor(), [handler =
                                                                  std::move(handler)]() mutable {
                        std::move(handler)(boost::asio::error::operation_aborted, std::size_t{0});
                    });
                    return;
                }
                auto executor =
                    boost::asio::get_associated_executor(handler, timer_.get_executor());
                auto count = [state = state_, generation = state_->generation,
                              handler = std::move(handler)](const boost::system::error_code& ec,
                                                            std::size_t n) mutable {
                    if (state->generation == generation)
                        state->waiting -= std::min(state->waiting, n);
                    std::move(handler)(ec, n);
                };
                state_->socket->async_read_some(
                    boost::beast::buffers_prefix(std::min(in_socket, state_->waiting), buffers),
                    boost::asio::bind_executor(executor, std::move(count)));
            },
            token, buffers);
    }

  private:
    struct State {
        Socket* socket;
        std::uint64_t generation = 0;
        bool expired = false;
        // How many bytes reads may still take once the deadline has
        // passed: those that waited in the socket then, less those read since.
        std::size_t waiting = 0;
    };
    boost::asio::steady_timer timer_;
    std::shared_ptr<State> state_;
    bool running_ = false;
};

}  // namespace zorv
