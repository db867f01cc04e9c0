/*
 * Gathers a request body in memory up to kBufferBytes and moves it to a file once it outgrows
 * that. init sizes the buffer, put_one takes each piece and calls write_out when the next one
 * would not fit, and finish writes out what is left. A refusal is kept in the body, with ec set to
 * body_refused().
 */
#include "vadu_local/incoming_body.hpp"

#include <algorithm>

#include "vadu_local/request_members.hpp"

namespace zorv::vadu {

namespace {

class IncomingBodyCategory : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "vadu-local.incoming-body"; }
    std::string message(int) const override { return "the request's body was refused"; }
};

}  // namespace

const boost::system::error_category& incoming_body_category() {
    static const IncomingBodyCategory category;
    return category;
}

void IncomingBody::reader::init(const boost::optional<std::uint64_t>& length,
                                boost::beast::error_code& ec) {
    ec = {};
    // With no announced length, create() is later given 0.
    announced_ = length ? static_cast<std::size_t>(*length) : 0;
    // A body that fits the buffer is checked in place, a little past its end.
    const std::size_t most =
        length ? static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBufferBytes))
               : kBufferBytes;
    body_.text.reserve(most + kBodyPadding);
}

void IncomingBody::reader::put_one(std::string_view bytes, boost::beast::error_code& ec) {
    ec = {};
    // This holds once the file exists too, so small pieces share one append. With 16,000 bytes
    // gathered, 384 more still fit; 385 send everything to the file.
    if (body_.text.size() + bytes.size() <= kBufferBytes) {
        body_.text.append(bytes);
        return;
    }
    write_out(bytes, ec);
}

void IncomingBody::reader::write_out(std::string_view bytes, boost::beast::error_code& ec) {
    if (!body_.file) {
        if (!body_.files) {
            body_.refusal = BodyFiles::Refusal{BodyFiles::Refusal::Kind::Failed,
                                               "no folder for request bodies"};
            ec = body_refused();
            return;
        }
        auto file = body_.files->create(announced_);
        if (!file) {
            body_.refusal = std::move(file.error());
            ec = body_refused();
            return;
        }
        body_.file = std::move(*file);
    }
    if (auto refusal = body_.file->append(body_.text, bytes)) {
        body_.refusal = std::move(refusal);
        ec = body_refused();
        return;
    }
    body_.text.clear();
}

void IncomingBody::reader::finish(boost::beast::error_code& ec) {
    ec = {};
    // Without a file the body stays whole in text; with one, the bytes still gathered must follow
    // or the file ends short.
    if (body_.file && !body_.text.empty()) write_out({}, ec);
}

}  // namespace zorv::vadu
