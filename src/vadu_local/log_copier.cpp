#include "vadu_local/log_copier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace zorv::vadu {

LogCopier::LogCopier(RecordDb& db) : db_(db), thread_([this] { run(); }) {}

LogCopier::~LogCopier() {
    stop();
}

void LogCopier::committed(std::uint64_t log_bytes, std::vector<DiskReserve::Claim> claims) {
    std::lock_guard lock(mutex_);
    const bool were_owed = owed_;
    const bool had_claims = !claims_.empty();
    for (DiskReserve::Claim& claim : claims) {
        claimed_bytes_ += claim.on_database_disk();
        claims_.push_back(std::move(claim));
    }
    last_commit_ = Clock::now();
    if (log_bytes >= static_cast<std::uint64_t>(RecordDb::kLogSizeLimit) ||
        claimed_bytes_ >= kCopyAtBytes)
        owed_ = true;
    // The first claims to wait wake the thread to copy once the commits
    // pause; it looks at the last commit again then, so later ones need not.
    if ((owed_ && !were_owed) || (!had_claims && !claims_.empty())) changed_.notify_all();
}

void LogCopier::catch_up() {
    std::unique_lock lock(mutex_);
    if (!last_whole_) return;
    const std::uint64_t awaited = begun_ + 1;
    owed_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || ended_ >= awaited; });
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

void LogCopier::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || owed_ || !claims_.empty(); });
        if (stopping_) return;
        // Claims too few to copy for at once wait for the commits to pause.
        if (!owed_) {
            const auto idle_at = last_commit_ + kCopyWhenIdle;
            if (Clock::now() < idle_at) {
                changed_.wait_until(lock, idle_at, [this] { return stopping_ || owed_; });
                continue;
            }
            owed_ = true;
        }
        // A pause is kept whatever the writer commits meanwhile.
        if (Clock::now() < next_try_) {
            changed_.wait_until(lock, next_try_, [this] { return stopping_; });
            continue;
        }
        owed_ = false;
        ++begun_;
        // The records of the claims handed over by now are in the log this
        // copy copies; those handed over during it may not be.
        const auto covered = static_cast<std::ptrdiff_t>(claims_.size());
        lock.unlock();
        const RecordDb::LogCopy copy = db_.copy_log_into_database();
        std::vector<DiskReserve::Claim> given_back;
        std::optional<std::string> line;
        lock.lock();
        ++ended_;
        last_whole_ = copy.whole;
        changed_.notify_all();
        if (copy.whole) {
            given_back.assign(std::make_move_iterator(claims_.begin()),
                              std::make_move_iterator(claims_.begin() + covered));
            claims_.erase(claims_.begin(), claims_.begin() + covered);
            for (const DiskReserve::Claim& claim : given_back)
                claimed_bytes_ -= claim.on_database_disk();
            failure_pause_ = std::chrono::milliseconds(0);
            cause_logged_.reset();
        } else {
            line = try_again(copy);
        }
        // Given back, and logged, with the lock free: the writer hands
        // over its claims under it, and a log that blocks must not hold it.
        lock.unlock();
        given_back.clear();
        if (line) log_.log("log copy", *line);
        lock.lock();
    }
}

std::optional<std::string> LogCopier::try_again(const RecordDb::LogCopy& copy) {
    owed_ = true;
    if (!copy.failure) {
        failure_pause_ = std::chrono::milliseconds(0);
        cause_logged_.reset();
        next_try_ = Clock::now() + kHeldBackPause;
        return std::nullopt;
    }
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
