/*
 * Logging threads do the filtering and formatting, then offer the finished line to a queue that
 * one writer thread drains. Logger handles share one State, which holds the sending end of the
 * queue and the thread. Shutdown takes the queue away from the senders, closes it and joins the
 * thread, in that order. The global logger is one such handle, published through an atomic
 * pointer.
 */
#include "core/logging/file_logger.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/logging/log_writer.hpp"
#include "core/logging/rate_limiter.hpp"

namespace zorv {

struct Logger::State {
    State(LoggerConfig config, const Clock& clock, std::shared_ptr<LogQueue> queue)
        : config(std::move(config)), clock(clock), rate(this->config), sender(std::move(queue)) {}
    ~State() { shutdown(); }

    // Emptying sender first makes later log calls find null, and closing the queue is what lets
    // the drain loop return, so join must come last. shutdown_mutex is held throughout: a second
    // caller waits for the first, then finds no queue and no joinable thread. sender_mutex is
    // released before the join, so log never waits for the final writes.
    void shutdown() {
        std::lock_guard stopping(shutdown_mutex);
        std::shared_ptr<LogQueue> queue;
        {
            std::lock_guard lock(sender_mutex);
            queue = std::move(sender);
        }
        if (queue) queue->close();
        if (writer.joinable()) writer.join();
    }

    // Must stay declared before rate, which is built from this member because the constructor's
    // parameter has been moved from by then.
    const LoggerConfig config;
    const Clock& clock;
    RateLimiter rate;

    std::mutex sender_mutex;
    std::shared_ptr<LogQueue> sender;  // null once shut down

    std::mutex shutdown_mutex;
    std::thread writer;
};

Expected<Logger, LoggerError> Logger::create(LoggerConfig config, const Clock& clock,
                                             LineSink writer_errors) {
    auto queue = std::make_shared<LogQueue>(config.channel_capacity);
    auto state = std::make_shared<State>(std::move(config), clock, queue);
    try {
        // The thread owns its copies, so it never touches the state it outlives.
        state->writer =
            std::thread([queue, config = state->config, errors = std::move(writer_errors)] {
                log_drain_loop(*queue, config, errors);
            });
    } catch (const std::system_error& e) {
        std::lock_guard lock(state->sender_mutex);
        // The thread never started, so writer is not joinable and the destructor of the state has
        // nothing to wait for.
        state->sender.reset();
        return unexpected(LoggerError::io(e.code()));
    }
    ::pthread_setname_np(state->writer.native_handle(), "zorv-logger");
    return Logger(std::move(state));
}

void Logger::log(LogRecord record) const {
    State& state = *state_;
    if (record.message.size() > kMaxLogMessageBytes) return;

    // One reading of the clock for the rate, the file date and the timestamp.
    auto now = state.clock.now();
    auto secs = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    // A negative count cast to unsigned would become a huge one, so a time before 1970 counts as
    // second 0.
    std::uint64_t now_secs = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
    if (state.rate.enabled() && !state.rate.admit(record.src, now_secs)) return;

    auto path = log_file_path(state.config.log_dir, record.src, log_file_name(now));
    if (!path) return;

    std::uint32_t timestamp =
        record.timestamp != 0 ? record.timestamp : static_cast<std::uint32_t>(now_secs);
    LogLine line{std::move(*path), format_log_line(timestamp, record.aux, record.level,
                                                   record.metadata, record.message)};

    // The copy keeps the queue alive once the lock is released, even if a shutdown empties sender
    // meanwhile; an offer made after the close just returns false. Formatting is already done, so
    // the lock covers no more than a pointer copy.
    std::shared_ptr<LogQueue> queue;
    {
        std::lock_guard lock(state.sender_mutex);
        queue = state.sender;
    }
    if (queue) (void)queue->try_offer(std::move(line));
}

void Logger::shutdown() const {
    state_->shutdown();
}

const LoggerConfig& Logger::config() const {
    return state_->config;
}

namespace {
// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// finished logger behind it.
std::atomic<const Logger*> g_logger{nullptr};
}  // namespace

const Logger& init_global_logger() {
    // Kept for the whole process: threads may still log while it exits.
    static const Logger* const instance = [] {
        auto created = Logger::create(logger_default_config());
        if (!created) {
            LineSink{write_stderr}(
                fmt::format("zorvlib_core Logger::new failed: {}", created.error().debug()));
            std::abort();
        }
        const Logger* logger = new Logger(std::move(*created));
        g_logger.store(logger, std::memory_order_release);
        return logger;
    }();
    return *instance;
}

const Logger* global_logger() {
    return g_logger.load(std::memory_order_acquire);
}

void shutdown_global_logger() {
    if (const Logger* logger = global_logger()) logger->shutdown();
}

}  // namespace zorv
