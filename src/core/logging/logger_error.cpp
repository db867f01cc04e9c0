/*
 * Builds the logger's error values and renders them as text. Each factory here fixes the kind
 * first and then fills just the payload belonging to it, leaving the other fields at their
 * defaults. debug() switches on the kind, so it prints only what the matching factory has set.
 */
#include "core/logging/logger_error.hpp"

#include <fmt/format.h>

#include "core/debug_text.hpp"

namespace zorv {

LoggerError LoggerError::invalid_src(std::string src) {
    LoggerError e(Kind::InvalidSrc);
    e.src_ = std::move(src);
    return e;
}

LoggerError LoggerError::src_too_deep(std::string src, std::size_t parts) {
    LoggerError e(Kind::SrcTooDeep);
    e.src_ = std::move(src);
    e.parts_ = parts;
    return e;
}

LoggerError LoggerError::io(std::error_code error) {
    LoggerError e(Kind::Io);
    e.io_error_ = error;
    return e;
}

LoggerError LoggerError::message_too_large(std::size_t len, std::size_t limit) {
    LoggerError e(Kind::MessageTooLarge);
    e.len_ = len;
    e.limit_ = limit;
    return e;
}

LoggerError LoggerError::rate_limited(std::uint64_t retry_after_secs) {
    LoggerError e(Kind::RateLimited);
    e.retry_after_secs_ = retry_after_secs;
    return e;
}

std::string LoggerError::debug() const {
    switch (kind_) {
        case Kind::InvalidSrc:
            return fmt::format("InvalidSrc {{ src: {} }}", debug_quoted(src_));
        case Kind::SrcTooDeep:
            return fmt::format("SrcTooDeep {{ src: {}, parts: {} }}", debug_quoted(src_), parts_);
        case Kind::Io:
            return fmt::format("Io(Os {{ code: {}, message: {} }})", io_error_.value(),
                               debug_quoted(io_error_.message()));
        case Kind::ChannelClosed:
            return "ChannelClosed";
        case Kind::AlreadyShutdown:
            return "AlreadyShutdown";
        case Kind::MessageTooLarge:
            // Doubled braces are fmt's escape for literal ones: a len of 70 and a limit of 64 give
            // MessageTooLarge { len: 70, limit: 64 }.
            return fmt::format("MessageTooLarge {{ len: {}, limit: {} }}", len_, limit_);
        case Kind::RateLimited:
            return fmt::format("RateLimited {{ retry_after_secs: {} }}", retry_after_secs_);
    }
    // Reached only if kind_ holds a value outside the enumeration, since each enumerator returns
    // above.
    return {};
}

}  // namespace zorv
