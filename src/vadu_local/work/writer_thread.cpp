#include "vadu_local/work/writer_thread.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

namespace zorv::vadu {

namespace {

// A write that throws (out of memory) fails alone instead of ending the thread.
Expected<std::string, std::string> run_one(const PendingWrite& write, WriteBatch& batch) {
    try {
        return write.run(batch);
    } catch (const std::exception& error) {
        return unexpected(std::string("write failed: ") + error.what());
    }
}

}  // namespace

WriterThread::WriterThread(RecordDb& db, WriterLimits limits, WriterHooks hooks, WriteRoom* room)
    : db_(db),
      limits_(limits),
      hooks_(std::move(hooks)),
      room_(room),
      copier_(db, room ? &room->reserve() : nullptr, LogCopier::longest_stall(limits.max_wait),
              [this] {
                  std::lock_guard lock(mutex_);
                  ready_.notify_one();
              }),
      thread_([this] { run(); }) {}

WriterThread::~WriterThread() {
    stop();
}

void WriterThread::refuse(Job& job, WriteFailure::Kind why) {
    job.write.claim = {};
    job.done(job.write.reply(unexpected(WriteFailure{why, {}})));
}

void WriterThread::submit(PendingWrite write, Done done, Clock::time_point read_at,
                          ClientGone client_gone) {
    if (hooks_.on_submit) hooks_.on_submit();
    Job job{std::move(write), std::move(done), read_at, std::move(client_gone)};
    // Its request's check ended past the limit: it never waited here, so
    // its refusal does not name the disk.
    if (read_at < Clock::now() - limits_.max_wait) {
        refuse(job, WriteFailure::Kind::CheckedTooLate);
        return;
    }
    WriteFailure::Kind refused;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_ && queue_.size() < limits_.max_waiting) {
            queue_.push_back(std::move(job));
            ready_.notify_one();
            return;
        }
        refused = stopping_ ? WriteFailure::Kind::Stopping : WriteFailure::Kind::Busy;
    }
    refuse(job, refused);
}

void WriterThread::stop() {
    std::deque<Job> refused;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        refused.swap(queue_);
        ready_.notify_one();
    }
    for (Job& job : refused) refuse(job, WriteFailure::Kind::Stopping);
    // Before the writer ends, which may be stalled for a copy; the group under
    // way hands its claims to a stopped copier, which lets them go.
    copier_.stop();
    if (thread_.joinable()) thread_.join();
}

void WriterThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty() || copier_.stall_owed(); });
        if (stopping_) return;  // stop() has taken what was waiting
        // Between groups, and before the next is taken, so that its writes'
        // waits count the stall.
        if (copier_.stall_owed()) {
            lock.unlock();
            copier_.stall();
            lock.lock();
            continue;
        }
        std::vector<Job> taken;
        while (!queue_.empty() && taken.size() < kMaxGroup) {
            taken.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        lock.unlock();
        // The group starts now: a write that waited past the limit since its
        // request was read, or whose client has closed its connection, is
        // answered unrun rather than committed after its client gave up.
        const Clock::time_point oldest_allowed = Clock::now() - limits_.max_wait;
        std::vector<Job> group;
        for (Job& job : taken) {
            if (job.read_at < oldest_allowed)
                refuse(job, WriteFailure::Kind::TooLate);
            else if (job.client_gone && job.client_gone())
                refuse(job, WriteFailure::Kind::ClientGone);
            else
                group.push_back(std::move(job));
        }
        if (room_) room_->refuse_unfit(group);
        if (group.empty()) {
            lock.lock();
            continue;
        }
        // A stop that came while the group was taken finds it not begun:
        // refused like the writes still waiting, so that once stop() has
        // been asked only the group already committing is run.
        lock.lock();
        if (stopping_) {
            lock.unlock();
            for (Job& job : group) refuse(job, WriteFailure::Kind::Stopping);
            return;
        }
        lock.unlock();
        commit_group(group);
        lock.lock();
    }
}

void WriterThread::commit_group(std::vector<Job>& group) {
    assert(std::this_thread::get_id() == thread_.get_id());
    std::vector<Expected<std::string, std::string>> ran;
    ran.reserve(group.size());
    Expected<Ok, CommitFailure> committed = Ok{};
    copier_.group_begins();
    try {
        committed = db_.write_together([&](WriteBatch& batch) {
            for (const Job& job : group) ran.push_back(run_one(job.write, batch));
            if (hooks_.before_commit) hooks_.before_commit(group.size());
        });
    } catch (const std::exception& error) {
        // Thrown before the commit was asked for: rolled back, nothing kept.
        committed = unexpected(CommitFailure{false, std::string("write failed: ") + error.what()});
    }
    // A write is answered only once its group is durable, or with the
    // group's own failure when the group was not committed. A record that
    // may be in the log waits for its copy into the database.
    const bool may_be_in_log = committed || committed.error().may_be_kept;
    std::vector<DiskReserve::Claim> in_log;
    for (std::size_t i = 0; i < group.size(); ++i) {
        Expected<std::string, std::string> own = unexpected(std::string());
        if (i < ran.size()) own = std::move(ran[i]);
        // Settled before the reply, which a client may follow at once.
        DiskReserve::Claim claim = std::move(group[i].write.claim);
        if (claim && own && may_be_in_log) {
            claim.record_in_log();
            in_log.push_back(std::move(claim));
        }
        claim = {};
        group[i].done(group[i].write.reply(outcome_of(std::move(own), committed)));
    }
    copier_.committed(db_.log_bytes(), std::move(in_log));
    if (db_.take_file_write_failure()) copier_.write_failed();
}

}  // namespace zorv::vadu
