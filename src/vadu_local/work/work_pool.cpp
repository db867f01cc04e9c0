#include "vadu_local/work/work_pool.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

#include "core/processors.hpp"

namespace zorv::vadu {

unsigned WorkPool::threads_for_this_process() {
    return std::max(1u, available_processors());
}

WorkPool::WorkPool(unsigned long_threads, PoolHooks hooks)
    : hooks_(std::move(hooks)), under_way_(long_threads + 1), long_at_most_(long_threads) {
    assert(long_threads >= 1);
    for (std::size_t slot = 0; slot <= long_threads; ++slot)
        threads_.emplace_back([this, slot] { run(slot); });
}

WorkPool::~WorkPool() {
    stop();
    join();
}

void WorkPool::limit_long(std::size_t jobs) {
    std::lock_guard lock(mutex_);
    long_at_most_ = std::max<std::size_t>(1, jobs);
    ready_.notify_all();
}

void WorkPool::submit(Job job) {
    if (hooks_.on_submit) hooks_.on_submit(job.terms.size);
    {
        std::lock_guard lock(mutex_);
        if (taking_) {
            auto& queue = job.terms.size == JobSize::Short ? short_waiting_ : long_waiting_;
            // One thread woken a job is enough: any thread takes a short
            // one, and those woken for a long one may take it.
            if (job.terms.size == JobSize::Short) short_only_ready_.notify_one();
            queue.push_back(std::move(job));
            ready_.notify_one();
            return;
        }
    }
    job.refuse(Refusal::Stopping);
}

void WorkPool::stop_taking() {
    std::vector<Job> refused;
    {
        std::lock_guard lock(mutex_);
        taking_ = false;
        for (auto* queue : {&short_waiting_, &long_waiting_}) {
            for (Job& job : *queue) refused.push_back(std::move(job));
            queue->clear();
        }
        ready_.notify_all();
        short_only_ready_.notify_all();
    }
    for (Job& job : refused) job.refuse(Refusal::Stopping);
}

void WorkPool::stop() {
    stop_taking();
    std::vector<std::function<void(Refusal)>> refused;
    {
        std::lock_guard lock(mutex_);
        for (auto& refuse : under_way_) {
            if (refuse) refused.push_back(std::move(*refuse));
            refuse.reset();
        }
    }
    for (auto& refuse : refused) refuse(Refusal::Stopping);
}

void WorkPool::join() {
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

std::deque<WorkPool::Job>* WorkPool::queue_for(std::size_t slot) {
    if (!short_waiting_.empty()) return &short_waiting_;
    if (slot > 0 && !long_waiting_.empty() && long_under_way_ < long_at_most_)
        return &long_waiting_;
    return nullptr;
}

void WorkPool::run(std::size_t slot) {
    for (;;) {
        Job job;
        std::optional<Refusal> refused;
        {
            std::unique_lock lock(mutex_);
            std::deque<Job>* queue = nullptr;
            (slot == 0 ? short_only_ready_ : ready_).wait(lock, [&] {
                return !taking_ || (queue = queue_for(slot)) != nullptr;
            });
            if (!taking_) return;  // what was waiting has been refused
            job = std::move(queue->front());
            queue->pop_front();
            // Asked while the job still waits for its outcome here, so its
            // connection (and the socket client_gone looks at) is open.
            if (Clock::now() > job.terms.start_by)
                refused = Refusal::TimedOut;
            else if (job.terms.client_gone && job.terms.client_gone())
                refused = Refusal::ClientGone;
            else
                under_way_[slot] = job.refuse;
            if (!refused && job.terms.size == JobSize::Long) ++long_under_way_;
        }
        if (refused) {
            job.refuse(*refused);
            continue;
        }
        if (hooks_.before_run) hooks_.before_run(job.terms.size);
        bool failed = false;
        try {
            job.run();
        } catch (const std::exception&) {
            // Out of memory, most likely: this job fails, the store goes on.
            failed = true;
        }
        bool owed = false;
        {
            std::lock_guard lock(mutex_);
            owed = under_way_[slot].has_value();
            under_way_[slot].reset();
            // A long job may have waited for this one to end.
            if (job.terms.size == JobSize::Long && long_under_way_-- == long_at_most_)
                ready_.notify_one();
        }
        // Else a stop has refused the job: what it made is dropped with it,
        // off the lock.
        if (owed && failed)
            job.refuse(Refusal::Failed);
        else if (owed)
            job.hand_on();
    }
}

}  // namespace zorv::vadu
