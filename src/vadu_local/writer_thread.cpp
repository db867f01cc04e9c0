/*
 * Groups writes handed over by several threads into shared commits on one thread, and answers each
 * after its group's commit has ended. submit() queues a write under the lock and wakes run(),
 * which takes up to kMaxGroup of them in order and passes them to commit_group(). Once stopping,
 * submit() commits the write itself, as a group of one, on the calling thread.
 */
#include "vadu_local/writer_thread.hpp"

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

// The thread starts here and uses the mutex, the condition and the queue at once, so thread_ must
// be declared after them.
WriterThread::WriterThread(RecordDb& db, WriterHooks hooks)
    : db_(db), hooks_(std::move(hooks)), thread_([this] { run(); }) {}

WriterThread::~WriterThread() {
    stop();
}

void WriterThread::submit(PendingWrite write, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(Job{std::move(write), std::move(done)});
            ready_.notify_one();
            return;
        }
    }
    std::vector<Job> alone;
    alone.push_back(Job{std::move(write), std::move(done)});
    commit_group(alone);
}

void WriterThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        ready_.notify_one();
    }
    // After the first join the thread is no longer joinable, so the destructor may call stop()
    // again.
    if (thread_.joinable()) thread_.join();
}

void WriterThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Stopping wakes the loop but does not end it while writes are queued: they are still
        // committed, group by group.
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing is left
        std::vector<Job> group;
        while (!queue_.empty() && group.size() < kMaxGroup) {
            group.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        // Unlocked during the commit, so that submit() can go on queueing the writes of the next
        // group.
        lock.unlock();
        commit_group(group);
        lock.lock();
    }
}

void WriterThread::commit_group(std::vector<Job>& group) {
    std::vector<Expected<std::string, std::string>> outcomes;
    outcomes.reserve(group.size());
    Expected<Ok, std::string> committed = Ok{};
    try {
        committed = db_.write_together([&](WriteBatch& batch) {
            for (const Job& job : group) outcomes.push_back(run_one(job.write, batch));
            if (hooks_.before_commit) hooks_.before_commit(group.size());
        });
    } catch (const std::exception& error) {
        committed = unexpected(std::string("write failed: ") + error.what());
    }
    // A write is answered only once its group is durable, or as failed with
    // the group's own failure when the group was not committed.
    for (std::size_t i = 0; i < group.size(); ++i) {
        // If the batch threw, outcomes may be shorter than the group, so it is indexed only after
        // a successful commit. There a write whose own statement failed still gets its own error.
        if (committed) {
            group[i].done(group[i].write.reply(outcomes[i]));
        } else {
            group[i].done(group[i].write.reply(unexpected(committed.error())));
        }
    }
}

}  // namespace zorv::vadu
