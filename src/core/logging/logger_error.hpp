/*
 * Carries one failure as a kind plus the payload of that kind, in a single flat value. Objects are
 * made through the named factories, because the constructor is private. A caller reads kind()
 * first to learn which other getters mean anything; the rest answer with zero, an empty string or
 * an empty error code.
 */
#pragma once
// Why the file logger refused to start or to place a record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace zorv {

class LoggerError {
  public:
    enum class Kind {
        InvalidSrc,
        SrcTooDeep,
        Io,
        ChannelClosed,
        AlreadyShutdown,
        MessageTooLarge,
        RateLimited,
    };

    static LoggerError invalid_src(std::string src);
    static LoggerError src_too_deep(std::string src, std::size_t parts);
    static LoggerError io(std::error_code error);
    static LoggerError channel_closed() { return LoggerError(Kind::ChannelClosed); }
    static LoggerError already_shutdown() { return LoggerError(Kind::AlreadyShutdown); }
    static LoggerError message_too_large(std::size_t len, std::size_t limit);
    static LoggerError rate_limited(std::uint64_t retry_after_secs);

    Kind kind() const { return kind_; }
    // Refers into this object, so the reference must not be kept longer than the error itself.
    const std::string& src() const { return src_; }
    std::size_t parts() const { return parts_; }
    const std::error_code& io_error() const { return io_error_; }
    std::size_t len() const { return len_; }
    std::size_t limit() const { return limit_; }
    std::uint64_t retry_after_secs() const { return retry_after_secs_; }

    // SrcTooDeep { src: "a.b.c.d", parts: 4 }, Io(Os { code: 11, message: "..." })
    std::string debug() const;

  private:
    explicit LoggerError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string src_;
    std::size_t parts_ = 0;
    std::error_code io_error_;
    std::size_t len_ = 0;
    std::size_t limit_ = 0;
    std::uint64_t retry_after_secs_ = 0;
};

}  // namespace zorv
