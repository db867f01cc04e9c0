#include "server/bounded_pool.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zorv {

namespace {

thread_local const BoundedPool* tls_pool = nullptr;

// Lowers the calling thread's priority by `nice` steps, as far as 19; best
// effort: a thread left as it was still works.
void lower_priority(int nice) {
    if (nice <= 0) return;
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) ::setpriority(PRIO_PROCESS, thread, std::min(19, now + nice));
}

}  // namespace

BoundedPool::BoundedPool(PoolSize size, int nice) : size_(size), nice_(nice) {
    size_.threads = std::max(1u, size_.threads);
}

BoundedPool::~BoundedPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

bool BoundedPool::on_pool_thread() const {
    return tls_pool == this;
}

std::size_t BoundedPool::in_use() const {
    std::lock_guard lock(mutex_);
    return running_ + jobs_.size();
}

bool BoundedPool::try_post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || running_ + jobs_.size() >= std::size_t{size_.threads} + size_.queue)
            return false;
        jobs_.push_back(std::move(job));
        // A thread more when every one is busy (or none has started yet).
        if (jobs_.size() > waiting_threads_ && threads_.size() < size_.threads)
            threads_.emplace_back([this] { work_loop(); });
    }
    ready_.notify_one();
    return true;
}

void BoundedPool::drop_waiting_and_wait() {
    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(mutex_);
    dropped.swap(jobs_);
    idle_.wait(lock, [this] { return running_ == 0; });
    lock.unlock();
    // The dropped jobs are destroyed here, outside the lock.
}

void BoundedPool::work_loop() {
    tls_pool = this;
    lower_priority(nice_);
    std::unique_lock lock(mutex_);
    for (;;) {
        ++waiting_threads_;
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --waiting_threads_;
        // Jobs still queued at the end are run: their posters may be waiting.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        --running_;
        if (running_ == 0) idle_.notify_all();
    }
}

}  // namespace zorv
