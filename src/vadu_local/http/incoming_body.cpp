#include "vadu_local/http/incoming_body.hpp"

#include <algorithm>

#include "vadu_local/work/request_members.hpp"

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
    // A body announced past the buffer goes straight to its file; one that
    // may fit is gathered, to be checked in place a little past its end.
    if (length && *length > kBufferBytes) return;
    const std::size_t most = length ? static_cast<std::size_t>(*length) : kBufferBytes;
    body_.text.reserve(most + kBodyPadding);
}

void IncomingBody::reader::put_one(std::string_view bytes, boost::beast::error_code& ec) {
    ec = {};
    if (!body_.file && !body_.claim && body_.text.size() + bytes.size() <= kBufferBytes) {
        body_.text.append(bytes);
        return;
    }
    write_out(bytes, ec);
}

void IncomingBody::reader::write_out(std::string_view bytes, boost::beast::error_code& ec) {
    if (!body_.file) {
        if (!body_.files) {
            body_.refusal = BodyRefusal{BodyRefusal::Kind::Failed, "no folder for request bodies"};
            ec = body_refused();
            return;
        }
        auto file = body_.files->create(std::move(body_.claim));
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
    // The gathered bytes are in the file: their memory goes.
    if (!body_.text.empty()) std::string().swap(body_.text);
}

}  // namespace zorv::vadu
