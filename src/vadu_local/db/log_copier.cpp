#include "vadu_local/db/log_copier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "vadu_local/disk/log_bounds.hpp"

namespace zorv::vadu {

namespace {

using Owed = LogCopier::Owed;
using Why = LogCopier::Why;
using State = LogCopier::State;
using Outcome = LogCopier::Outcome;

double seconds(LogCopier::Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double mebibytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024 * 1024);
}

bool past_bound(std::uint64_t log_bytes) {
    return log_bytes >= log_bounds::kStallAt;
}

// What a copy's end owes, as if nothing had been owed meanwhile.
State after_copy(const LogCopier::Event& event) {
    const auto now = event.now;
    if (event.outcome == Outcome::Failed) return {Owed::Beside, now + event.pause, Why::CopyFailed};
    const bool whole = event.outcome == Outcome::Whole;
    // A large file left once the writes pause is cut back then.
    const State idle_later = event.file_bytes > log_bounds::kCutBackAbove
                                 ? State{Owed::Beside, now + LogCopier::kCopyWhenIdle, Why::Idle}
                                 : State{Owed::Nothing, {}, Why::None};
    switch (event.ran) {
        case Owed::Restart:
            if (whole) return idle_later;
            return {Owed::Beside, now + LogCopier::kHeldBackPause, Why::ReadHeld};
        case Owed::CutBack:
            if (whole) return {Owed::Nothing, {}, Why::None};
            return {Owed::Beside, now + LogCopier::kHeldBackPause, Why::Idle};
        case Owed::Beside:
        case Owed::Nothing:
            break;
    }
    // Past the bound, the read that held the last restart back still there:
    // no stall until a copy gets past it.
    if (event.ran_for == Why::ReadHeld && !event.read_moved && past_bound(event.log_bytes))
        return {Owed::Beside, now + LogCopier::kHeldBackPause, Why::ReadHeld};
    const bool idle = event.ran_for == Why::Idle || event.ran_for == Why::CopiedToEnd;
    if (past_bound(event.log_bytes) && !(idle && whole)) {
        // Copied to the end: the next write starts the log over itself,
        // unless a read holds a mark on it; then its commit owes the stall.
        if (whole && event.ran_for == Why::PastBound)
            return {Owed::Beside, now + LogCopier::kCopyWhenIdle, Why::CopiedToEnd};
        // Begun short of the end: a copy to it first.
        if (whole) return {Owed::Beside, now, Why::PastBound};
        // A read's snapshot held it back: the stall copies what is left.
        return {Owed::Restart, now, Why::PastBound};
    }
    // A disk with no room for a whole log: the log starts over at each step.
    if (event.disk_tight && event.ran_for == Why::Grew) return {Owed::Restart, now, Why::DiskTight};
    if (idle) {
        if (!whole) return {Owed::Beside, now + LogCopier::kHeldBackPause, Why::Idle};
        return event.file_bytes > log_bounds::kCutBackAbove ? State{Owed::CutBack, now, Why::Idle}
                                                            : State{Owed::Nothing, {}, Why::None};
    }
    if (!whole) return {Owed::Beside, now + LogCopier::kHeldBackPause, Why::Grew};
    return idle_later;
}

}  // namespace

State LogCopier::next(const State& state, const Event& event) {
    switch (event.kind) {
        case Event::Kind::Committed:
            // A restart waits for its stall; a pause after a failure, or for
            // a read that holds the log, is not hurried by more writes.
            if (state.owed == Owed::Restart || state.why == Why::CopyFailed) return state;
            if (past_bound(event.log_bytes)) {
                if (state.why == Why::ReadHeld || state.why == Why::PastBound) return state;
                // Copied to the end, and this write did not start the log
                // over (a read holds it, or writes came during the copy):
                // the stall copies the rest and waits for that read.
                if (state.why == Why::CopiedToEnd)
                    return {Owed::Restart, event.now, Why::PastBound};
                return {Owed::Beside, event.now, Why::PastBound};
            }
            if (state.owed == Owed::Beside && state.why == Why::Grew) return state;
            if (event.grew) return {Owed::Beside, event.now, Why::Grew};
            // Nothing else owed: a copy once the writes pause (a cut-back
            // owed is a pause no more).
            return {Owed::Beside, event.now + kCopyWhenIdle, Why::Idle};
        case Event::Kind::WriteFailed:
            // The next write is to start the log over: a restart at once,
            // the writer stalled, unless copies fail.
            if (state.owed == Owed::Restart || state.why == Why::CopyFailed) return state;
            return {Owed::Restart, event.now, Why::WriteFailed};
        case Event::Kind::CopyEnded: {
            const State after = after_copy(event);
            if (state.owed == Owed::Nothing) return after;
            if (after.owed == Owed::Restart || after.why == Why::CopyFailed ||
                after.why == Why::ReadHeld || after.why == Why::PastBound ||
                after.why == Why::CopiedToEnd)
                return after;
            return state;
        }
    }
    return state;
}

std::uint64_t LogCopier::room_for_log(std::uint64_t log_bytes, std::uint64_t copied_bytes,
                                      std::uint64_t claimed_bytes) {
    // The database grows by a page at most for each frame copied.
    const std::uint64_t uncopied = log_bytes > copied_bytes ? log_bytes - copied_bytes : 0;
    return uncopied > claimed_bytes ? uncopied - claimed_bytes : 0;
}

LogCopier::LogCopier(RecordDb& db, DiskReserve* reserve, std::chrono::milliseconds longest_stall,
                     std::function<void()> wake_writer)
    : db_(db),
      reserve_(reserve),
      longest_stall_(longest_stall),
      wake_writer_(std::move(wake_writer)) {
    db_.keep_log_file_at(log_bounds::kStallAt);
    // A log left by the last run is taken as wholly uncopied until its copy.
    const std::uint64_t file = db_.log_file_bytes();
    log_bytes_ = std::max(db_.log_bytes(), file);
    // The first copy once the start is over, as when the writes pause.
    state_.not_before = Clock::now() + kCopyWhenIdle;
    tell_reserve();
    thread_ = std::thread([this] { run(); });
}

LogCopier::~LogCopier() {
    stop();
}

bool LogCopier::disk_tight() {
    if (!reserve_) return false;
    const auto room = reserve_->database_room();
    const bool tight = room && room->free < room->kept + log_bounds::kStallAt;
    // Its file kept at a step's size then, not the bound's, once it starts
    // over; the writer's lock is taken for the setting alone.
    if (tight != file_kept_small_) {
        file_kept_small_ = tight;
        db_.keep_log_file_at(tight ? log_bounds::kCopyBesideEvery : log_bounds::kStallAt);
    }
    return tight;
}

void LogCopier::tell_reserve() {
    if (reserve_) reserve_->keep_for_log(room_for_log(log_bytes_, copied_bytes_, claimed_bytes_));
}

void LogCopier::become(const State& state) {
    if (state == state_) return;
    state_ = state;
    stall_owed_ = state.owed == Owed::Restart || state.owed == Owed::CutBack;
    changed_.notify_all();
}

void LogCopier::committed(std::uint64_t log_bytes, std::vector<DiskReserve::Claim> claims) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;  // the claims go with this call
        for (DiskReserve::Claim& claim : claims) {
            claimed_bytes_ += claim.on_database_disk();
            claims_.push_back(std::move(claim));
        }
        group_under_way_ = false;
        // A log smaller than the last commit left it has started over: none
        // of it is copied.
        if (log_bytes < log_bytes_) log_copied_ = copied_bytes_ = 0;
        log_bytes_ = log_bytes;
        Event event{Event::Kind::Committed, Clock::now(), log_bytes};
        event.grew = log_bytes >= log_copied_ + log_bounds::kCopyBesideEvery ||
                     claimed_bytes_ >= log_bounds::kCopyBesideEvery;
        const bool stall_was_owed = stall_owed_;
        become(next(state_, event));
        wake = stall_owed_ && !stall_was_owed;
        tell_reserve();
    }
    if (wake && wake_writer_) wake_writer_();
}

void LogCopier::write_failed() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    become(next(state_, Event{Event::Kind::WriteFailed, Clock::now(), log_bytes_}));
}

void LogCopier::stall() {
    std::unique_lock lock(mutex_);
    if (stopping_ || !stall_owed_) return;
    stalled_ = true;
    stalled_since_ = Clock::now();
    changed_.notify_all();
    changed_.wait(lock, [this] { return stopping_ || !stalled_; });
    stalled_ = false;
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
        claimed_bytes_ = 0;
    }
    log_.flush();
}

std::optional<LogCopier::Owed> LogCopier::due(std::optional<Clock::time_point>& look_again) const {
    if (state_.owed == Owed::Nothing) return std::nullopt;
    if (const auto now = Clock::now(); now < state_.not_before) {
        look_again = state_.not_before;
        return std::nullopt;
    }
    // Not idle while a group commits: its end owes the copy anew.
    if ((state_.why == Why::Idle || state_.why == Why::CopiedToEnd) && group_under_way_)
        return std::nullopt;
    // A cut-back or a restart runs only while the writer is stalled.
    if (state_.owed != Owed::Beside && !stalled_) return std::nullopt;
    return state_.owed;
}

void LogCopier::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        std::optional<Clock::time_point> look_again;
        const std::optional<Owed> ran = due(look_again);
        if (!ran) {
            if (look_again)
                changed_.wait_until(lock, *look_again);
            else
                changed_.wait(lock);
            continue;
        }
        const Why ran_for = state_.why;
        // Taken: what a commit owes meanwhile is owed anew.
        state_ = State{Owed::Nothing, {}, Why::None};
        stall_owed_ = false;
        const std::uint64_t log_at_begin = log_bytes_;
        // The records of the claims handed over by now are in the log this
        // copy copies; those handed over during it may not be.
        const auto covered = static_cast<std::ptrdiff_t>(claims_.size());
        const Clock::time_point reads_until = stalled_since_ + longest_stall_;
        lock.unlock();
        const RecordDb::CopyKind kind = *ran == Owed::Beside    ? RecordDb::CopyKind::Beside
                                        : *ran == Owed::Restart ? RecordDb::CopyKind::StartOver
                                                                : RecordDb::CopyKind::CutBack;
        const RecordDb::LogCopy copy = db_.copy_log_into_database(
            kind, [&] { return !stopping_ && Clock::now() < reads_until; });
        const std::uint64_t file = db_.log_file_bytes();
        const bool tight = *ran == Owed::Beside && ran_for == Why::Grew && disk_tight();
        std::vector<DiskReserve::Claim> given_back;
        std::optional<std::string> line;
        const char* cause = "log copy";
        lock.lock();
        const Clock::time_point now = Clock::now();
        const Clock::duration stalled = now - stalled_since_;
        if (copy.whole) {
            given_back.assign(std::make_move_iterator(claims_.begin()),
                              std::make_move_iterator(claims_.begin() + covered));
            claims_.erase(claims_.begin(), claims_.begin() + covered);
            for (const DiskReserve::Claim& claim : given_back)
                claimed_bytes_ -= claim.on_database_disk();
        }
        Event event{Event::Kind::CopyEnded, now, log_bytes_};
        event.ran = *ran;
        event.ran_for = ran_for;
        event.file_bytes = file;
        event.disk_tight = tight;
        if (copy.failure) {
            event.outcome = Outcome::Failed;
            line = failed(copy);
            event.pause = failure_pause_;
        } else {
            log_copied_ = std::max(log_copied_, log_at_begin);
            event.read_moved = copy.copied_bytes > read_kept_at_;
            if (kind == RecordDb::CopyKind::CutBack && copy.starts_over)
                log_bytes_ = log_copied_ = copied_bytes_ = 0;
            else
                copied_bytes_ = copy.copied_bytes;
            const bool done = kind == RecordDb::CopyKind::Beside ? copy.whole : copy.starts_over;
            event.outcome = done ? Outcome::Whole : Outcome::HeldBack;
            if (copy.whole) {
                failure_pause_ = std::chrono::milliseconds(0);
                cause_logged_.reset();
            }
            const bool kept_by_read =
                (*ran == Owed::Restart && !done) ||
                (ran_for == Why::ReadHeld && !event.read_moved && past_bound(log_bytes_));
            if (*ran == Owed::Restart && !done) read_kept_at_ = copy.copied_bytes;
            if (kept_by_read) {
                cause = "log kept by a read";
                const std::string stall =
                    *ran == Owed::Restart
                        ? fmt::format("the writer stalled {:.2f} s for it and goes on; ",
                                      seconds(stalled))
                        : std::string();
                const std::string bound = past_bound(log_bytes_)
                                              ? fmt::format(", past its {} MiB bound",
                                                            log_bounds::kStallAt / (1024 * 1024))
                                              : std::string();
                line = fmt::format(
                    "a read keeps the log from starting over: the log is {:.1f} MiB{}; {}it starts "
                    "over at the first copy after that read ends (a read held open on the database "
                    "file by another process keeps it so)",
                    mebibytes(log_bytes_), bound, stall);
            } else if (*ran == Owed::Restart && done && read_kept_at_ > 0) {
                cause = "log started over";
                line = fmt::format("the log starts over at {:.1f} MiB, the read that kept it ended",
                                   mebibytes(log_bytes_));
                read_kept_at_ = 0;
            }
        }
        const bool stall_was_owed = stall_owed_;
        become(next(state_, event));
        const bool wake = stall_owed_ && !stall_was_owed;
        if (*ran != Owed::Beside) stalled_ = false;  // the writer goes on
        tell_reserve();
        changed_.notify_all();
        // Given back, and logged, with the lock free: the writer hands
        // over its claims under it, and a log that blocks must not hold it.
        lock.unlock();
        if (wake && wake_writer_) wake_writer_();
        given_back.clear();
        if (line) log_.log(cause, *line);
        lock.lock();
    }
}

std::optional<std::string> LogCopier::failed(const RecordDb::LogCopy& copy) {
    failure_pause_ = failure_pause_.count() == 0 ? kFirstFailurePause
                                                 : std::min(failure_pause_ * 2, kLongestPause);
    if (cause_logged_ == copy.failure) return std::nullopt;
    cause_logged_ = copy.failure;
    return fmt::format(
        "the log could not be copied into the database: {}; trying again in {} ms, then less "
        "often, up to {} s apart",
        *copy.failure, failure_pause_.count(),
        std::chrono::duration_cast<std::chrono::seconds>(kLongestPause).count());
}

}  // namespace zorv::vadu
