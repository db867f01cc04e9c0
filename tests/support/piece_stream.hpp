#pragma once
// A read-only stream over a text in memory, for feeding the request reader
// without a socket: each read hands out at most the next of `pieces` (taken
// in turn, over again once they run out; none: the whole rest) and no more
// than the reader's room, completing through the event loop as a socket's
// read would; then end of stream. Header-only, so the fuzz targets and the
// benchmarks use it as the tests do.

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::testing {

class PieceStream {
  public:
    using executor_type = boost::asio::io_context::executor_type;

    // `text` must outlive the stream.
    PieceStream(boost::asio::io_context& io, std::string_view text,
                std::vector<std::size_t> pieces = {})
        : io_(io), text_(text), pieces_(std::move(pieces)) {}

    executor_type get_executor() { return io_.get_executor(); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        namespace asio = boost::asio;
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& buffers) {
                boost::system::error_code ec;
                std::size_t n = 0;
                if (at_ == text_.size()) {
                    ec = asio::error::eof;
                } else {
                    std::size_t want =
                        pieces_.empty() ? text_.size() : pieces_[next_++ % pieces_.size()];
                    want = std::min(want, text_.size() - at_);
                    n = asio::buffer_copy(buffers, asio::buffer(text_.data() + at_, want));
                    at_ += n;
                }
                asio::post(io_, [handler = std::move(handler), ec, n]() mutable {
                    std::move(handler)(ec, n);
                });
            },
            token, buffers);
    }

  private:
    boost::asio::io_context& io_;
    std::string_view text_;
    std::vector<std::size_t> pieces_;
    std::size_t next_ = 0;
    std::size_t at_ = 0;
};

}  // namespace zorv::testing
