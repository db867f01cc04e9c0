#include "vadu_local/log_copier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "vadu_local/log_bounds.hpp"

namespace zorv::vadu {

namespace {

double seconds(LogCopier::Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

LogCopier::LogCopier(RecordDb& db)
    : db_(db), last_commit_(Clock::now()), thread_([this] { run(); }) {}

LogCopier::~LogCopier() {
    stop();
}

void LogCopier::committed(std::uint64_t log_bytes, std::vector<DiskReserve::Claim> claims) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the claims go with this call
    const bool were_owed = owed_;
    const bool were_tidy = tidy_;
    for (DiskReserve::Claim& claim : claims) {
        claimed_bytes_ += claim.on_database_disk();
        claims_.push_back(std::move(claim));
    }
    ++commits_;
    tidy_ = false;
    last_commit_ = Clock::now();
    // A log smaller than the last commit, or the last copy, left it has
    // started over: none of it is copied.
    if (log_bytes < log_bytes_ || log_bytes < log_copied_) log_copied_ = 0;
    log_bytes_ = log_bytes;
    if (log_bytes >= log_copied_ + log_bounds::kLimit || claimed_bytes_ >= log_bounds::kLimit)
        owed_ = true;
    // The thread waits untimed only while the log is tidy and nothing is
    // owed; else it looks at the last commit again when its wait ends.
    if ((owed_ && !were_owed) || were_tidy) changed_.notify_all();
}

LogCopier::Hold LogCopier::start_over(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    const std::uint64_t commits = commits_;
    const std::uint64_t failed = failed_;
    const auto started_over = [&] { return started_over_at_ >= commits; };
    if (started_over()) return Hold::StartsOver;
    if (stopping_) return Hold::Waiting;
    if (last_failed_ && Clock::now() < next_try_) return Hold::Failed;
    if (!force_) held_since_ = Clock::now();
    force_ = true;
    changed_.notify_all();
    changed_.wait_until(lock, until,
                        [&] { return stopping_ || started_over() || failed_ > failed; });
    if (started_over()) return Hold::StartsOver;
    return failed_ > failed ? Hold::Failed : Hold::Waiting;
}

void LogCopier::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::vector<DiskReserve::Claim> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(claims_);
    }
    log_.flush();
}

std::optional<RecordDb::CopyKind> LogCopier::copy_owed(
    std::optional<Clock::time_point>& look_again) const {
    if (!force_ && !owed_ && tidy_) return std::nullopt;
    const auto now = Clock::now();
    // A pause after a failed copy holds every copy; one after a copy a read
    // held back all but the writer's, which waits for the reads itself.
    if (now < next_try_ && !(force_ && !last_failed_)) {
        look_again = next_try_;
        return std::nullopt;
    }
    if (force_) return RecordDb::CopyKind::StartOver;
    if (owed_) return RecordDb::CopyKind::Beside;
    if (const auto idle_at = last_commit_ + kCopyWhenIdle; now < idle_at) {
        look_again = idle_at;
        return std::nullopt;
    }
    return db_.log_file_bytes() > log_bounds::kLimit ? RecordDb::CopyKind::CutBack
                                                     : RecordDb::CopyKind::Beside;
}

void LogCopier::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::optional<Clock::time_point> look_again;
        const std::optional<RecordDb::CopyKind> kind = copy_owed(look_again);
        if (!kind) {
            if (look_again)
                changed_.wait_until(lock, *look_again);
            else
                changed_.wait(lock);
            continue;
        }
        const bool idle = !force_ && !owed_;
        owed_ = false;
        const std::uint64_t commits = commits_;
        const std::uint64_t log_at_begin = log_bytes_;
        // The records of the claims handed over by now are in the log this
        // copy copies; those handed over during it may not be.
        const auto covered = static_cast<std::ptrdiff_t>(claims_.size());
        const Clock::time_point began = Clock::now();
        lock.unlock();
        // A restarting copy waits for reads a while at a time, so that it
        // can say it waits long, and not past the stop.
        const RecordDb::LogCopy copy = db_.copy_log_into_database(
            *kind, [&] { return !stopping_ && Clock::now() < began + kLongHold; });
        std::vector<DiskReserve::Claim> given_back;
        std::optional<std::string> line;
        lock.lock();
        const Clock::duration held = Clock::now() - held_since_;
        if (copy.whole) {
            given_back.assign(std::make_move_iterator(claims_.begin()),
                              std::make_move_iterator(claims_.begin() + covered));
            claims_.erase(claims_.begin(), claims_.begin() + covered);
            for (const DiskReserve::Claim& claim : given_back)
                claimed_bytes_ -= claim.on_database_disk();
        }
        if (copy.starts_over) {
            started_over_at_ = std::max(started_over_at_, commits);
            force_ = false;
        }
        if (idle)
            tidy_ = copy.whole && commits == commits_ &&
                    (*kind != RecordDb::CopyKind::CutBack || copy.starts_over);
        last_failed_ = copy.failure.has_value();
        if (!copy.failure) log_copied_ = std::max(log_copied_, log_at_begin);
        if (copy.failure) {
            ++failed_;
            force_ = false;
            line = try_again(copy);
        } else {
            if (copy.whole) {
                failure_pause_ = std::chrono::milliseconds(0);
                cause_logged_.reset();
            }
            if (!copy.whole || (*kind != RecordDb::CopyKind::Beside && !copy.starts_over)) {
                // A read held it back: the cause of a failure before stays
                // logged, and the pause after the next failure grows on.
                next_try_ = Clock::now() + kHeldBackPause;
                if (!idle && *kind == RecordDb::CopyKind::Beside) owed_ = true;
            }
            if (*kind == RecordDb::CopyKind::StartOver && held >= kLongHold)
                line = fmt::format(
                    "writes {} held {:.1f} s for a copy of the log past {} MiB, waiting for the "
                    "reads begun before it to end",
                    copy.starts_over ? "were" : "are", seconds(held),
                    log_bounds::kBound / (1024 * 1024));
        }
        changed_.notify_all();
        // Given back, and logged, with the lock free: the writer hands
        // over its claims under it, and a log that blocks must not hold it.
        lock.unlock();
        given_back.clear();
        if (line) log_.log(copy.failure ? "log copy" : "log copy held", *line);
        lock.lock();
    }
}

std::optional<std::string> LogCopier::try_again(const RecordDb::LogCopy& copy) {
    owed_ = true;
    failure_pause_ = failure_pause_.count() == 0 ? kFirstFailurePause
                                                 : std::min(failure_pause_ * 2, kLongestPause);
    next_try_ = Clock::now() + failure_pause_;
    if (cause_logged_ == copy.failure) return std::nullopt;
    cause_logged_ = copy.failure;
    return fmt::format(
        "the log could not be copied into the database: {}; trying again in {} ms, then less "
        "often, up to {} s apart",
        *copy.failure, failure_pause_.count(),
        std::chrono::duration_cast<std::chrono::seconds>(kLongestPause).count());
}

}  // namespace zorv::vadu
