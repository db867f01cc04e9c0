#pragma once
// A request body as it comes, as the body type of Beast's parser. A body
// that fits kBufferBytes is gathered in memory, with kBodyPadding spare
// past it, and checked in place. Past it the body goes to a file of its own
// (BodyFiles): what was gathered first, then each piece the parser hands
// over, written as it comes, nothing gathered, as Beast's own file body
// writes a body. So a body still coming holds at most one buffer in memory,
// whatever length it announces.
//
// The application's ordinary writes (a few KB) end in memory and never
// touch a file. A body whose file refused its bytes is dropped with its
// File, and the parser ends with body_refused (the refusal says why).

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vadu_local/http/body_files.hpp"

namespace zorv::vadu {

// The parser's error for a body its file refused.
const boost::system::error_category& incoming_body_category();
inline boost::beast::error_code body_refused() {
    return {1, incoming_body_category()};
}

struct IncomingBody {
    // Two pages: far above the application's ordinary writes, and what
    // trusted front servers buffer of a body before they write it to a
    // file; the most one read of a body brings.
    static constexpr std::size_t kBufferBytes = 16 * 1024;

    struct value_type {
        // Where the body goes past the buffer; set before its bytes come.
        BodyFiles* files = nullptr;
        // Its claim on the disks, taken at its head when it announced more
        // than the buffer; it passes to its file.
        DiskReserve::Claim claim;
        // While the body fits the buffer, the whole of it; empty once it
        // is in its file.
        std::string text;
        std::unique_ptr<BodyFiles::File> file;
        // Why its file refused it.
        std::optional<BodyRefusal> refusal;
    };

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec);

        template <class Buffers>
        std::size_t put(const Buffers& buffers, boost::beast::error_code& ec) {
            std::size_t taken = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers); ++it) {
                const boost::asio::const_buffer part = *it;
                put_one({static_cast<const char*>(part.data()), part.size()}, ec);
                if (ec) return taken;
                taken += part.size();
            }
            return taken;
        }

        void finish(boost::beast::error_code& ec) { ec = {}; }

      private:
        void put_one(std::string_view bytes, boost::beast::error_code& ec);
        // Writes what was gathered, then `bytes`, to the body's file (made
        // when it has none), or sets body_refused().
        void write_out(std::string_view bytes, boost::beast::error_code& ec);

        value_type& body_;
    };
};

// Where a request's body is checked: on its connection's event loop when
// small, else on the checking threads, as a short or a long check. The one
// rule that reading a body with its head or in steps, taking room in memory
// for it (BodyRoom) and its check all follow.

// Bodies up to this size are checked on the server's thread, larger ones
// on the checking threads: a check of this many bytes costs a few times
// what handing it to a checking thread and back does, and four times as
// many bytes hold the loop a third of a millisecond (vadu_check_bench).
inline constexpr std::size_t kCheckInPlaceBytes = 4 * 1024;

// A body checked in place is whole in the connection's buffer, never in a
// file of its own.
static_assert(kCheckInPlaceBytes < IncomingBody::kBufferBytes);

// Whether a body of `bytes` (read, or announced by its head) is checked on
// its connection's loop, holding no room in memory for it.
inline bool checked_in_place(std::size_t bytes) {
    return bytes <= kCheckInPlaceBytes;
}

// Bodies up to this size are short checks: a few milliseconds each at most
// (vadu_check_bench), an ordinary write's size many times over. Larger ones
// are long, and a short check never waits behind them.
inline constexpr std::size_t kShortCheckBytes = 256 * 1024;

}  // namespace zorv::vadu
