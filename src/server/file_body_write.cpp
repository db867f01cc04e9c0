/*
 * One coroutine fills a single reused buffer from the file and waits for the socket to take all of
 * it before reading again, until the size the BodyFile reports has gone out.
 */
#include "server/file_body_write.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace zorv {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<error_code> write_file_body(asio::local::stream_protocol::socket& socket,
                                            const BodyFile& file) {
    std::vector<char> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(kFilePieceBytes, file.size())));
    std::uint64_t sent = 0;
    while (sent < file.size()) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), file.size() - sent));
        // `pread` takes its offset from `sent` and leaves the descriptor's own position alone, so
        // other readers of it are not disturbed.
        const ssize_t got = ::pread(file.fd(), piece.data(), want, static_cast<off_t>(sent));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) co_return error_code(errno, boost::system::system_category());
        // Zero bytes before the announced size means the file has shrunk; `errno` is not set then,
        // so EIO stands in.
        if (got == 0) co_return error_code(EIO, boost::system::system_category());
        auto [ec, n] = co_await asio::async_write(
            socket, asio::buffer(piece.data(), static_cast<std::size_t>(got)),
            asio::as_tuple(asio::use_awaitable));
        if (ec) co_return ec;
        sent += n;
    }
    co_return error_code{};
}

}  // namespace zorv
