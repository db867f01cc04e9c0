#pragma once
// How a connection reads its requests, heads and bodies alike: the parser
// that takes them as they come, and the stream that a stop ends.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <cstddef>
#include <utility>

#include "core/request_parser.hpp"
#include "vadu_local/http/incoming_body.hpp"

namespace zorv::vadu {

// The store's requests as they are read: their bodies held in the
// connection's buffer, or past it in a file of their own, as they come.
using IncomingRequestParser = BasicRequestParser<IncomingBody>;

// The connection's stream as its requests are read: once a stop has come,
// every read ends at once as cancelled, so a client that goes on sending
// cannot keep a request being read past the stop (cancelling the stream
// ends only a read under way at that instant).
class StoppableReads {
  public:
    StoppableReads(boost::beast::tcp_stream& stream, const bool& stopping)
        : stream_(stream), stopping_(stopping) {}

    auto get_executor() { return stream_.get_executor(); }
    boost::beast::tcp_stream& stream() { return stream_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
            [this](auto handler, const Buffers& buffers) {
                if (!stopping_) {
                    stream_.async_read_some(buffers, std::move(handler));
                    return;
                }
                auto executor =
                    boost::asio::get_associated_executor(handler, stream_.get_executor());
                boost::asio::post(executor, [handler = std::move(handler)]() mutable {
                    std::move(handler)(
                        boost::beast::error_code(boost::asio::error::operation_aborted),
                        std::size_t{0});
                });
            },
            token, buffers);
    }

  private:
    boost::beast::tcp_stream& stream_;
    const bool& stopping_;
};

}  // namespace zorv::vadu
