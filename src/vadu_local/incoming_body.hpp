#pragma once
// A request body as it comes, as the body type of Beast's parser: held in
// the connection's buffer (kBufferBytes) while it fits, and past it written
// to a file of its own (BodyFiles), the buffer's bytes with the next ones in
// one write each time it fills, as Beast's own file body writes a body to
// its file. So a body still coming holds at most the buffer in memory,
// whatever length it announces, and nothing reserves that length.
//
// The application's ordinary writes (a few KB) end in the buffer and never
// touch a file; what a body whose file refused its bytes wrote is dropped
// with its File, and the parser ends with body_refused (the refusal says
// why).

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

#include "vadu_local/body_files.hpp"

namespace zorv::vadu {

// The parser's error for a body its file refused.
const boost::system::error_category& incoming_body_category();
inline boost::beast::error_code body_refused() {
    return {1, incoming_body_category()};
}

struct IncomingBody {
    // Two pages: far above the application's ordinary writes, and what
    // trusted front servers buffer of a body before they write it to a
    // file; the bytes of one read of a body, and one write to its file.
    static constexpr std::size_t kBufferBytes = 16 * 1024;

    struct value_type {
        // Where the body goes past the buffer; set before its bytes come.
        BodyFiles* files = nullptr;
        // While the body fits the buffer, the whole of it (with
        // kBodyPadding spare past it when its length was known); once in
        // its file, the bytes not yet written.
        std::string text;
        std::unique_ptr<BodyFiles::File> file;
        // Why its file refused it.
        std::optional<BodyFiles::Refusal> refusal;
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

        void finish(boost::beast::error_code& ec);

      private:
        void put_one(std::string_view bytes, boost::beast::error_code& ec);
        // Writes the buffer, then `bytes`, to the body's file (made when it
        // has none), or sets body_refused().
        void write_out(std::string_view bytes, boost::beast::error_code& ec);

        value_type& body_;
        // Its announced length, claimed on the disk with its file.
        std::size_t announced_ = 0;
    };
};

}  // namespace zorv::vadu
