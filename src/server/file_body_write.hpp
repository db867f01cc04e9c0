#pragma once
// Sending a response's file body: in bounded pieces, each read just before
// it is written, so a large file is never held in memory.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>

#include "server/http_types.hpp"

namespace zorv {

// How much of a file body is read and written at a time.
inline constexpr std::size_t kFilePieceBytes = 64 * 1024;

// Sends the file's announced size from its start. Fails when the file ends
// early or cannot be read, so the caller closes the connection rather than
// answer short.
boost::asio::awaitable<boost::system::error_code> write_file_body(
    boost::asio::local::stream_protocol::socket& socket, const BodyFile& file);

}  // namespace zorv
