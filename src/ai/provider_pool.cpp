#include "ai/provider_pool.hpp"

#include <algorithm>

namespace zorv {

namespace {
thread_local bool tls_on_provider_pool = false;
}

ProviderPoolSize provider_pool_size_for(unsigned handler_threads) {
    unsigned half = std::max(1u, handler_threads / 2);
    unsigned threads = std::max(1u, half / 2);
    return {threads, half - threads};
}

ProviderPool::ProviderPool(ProviderPoolSize size) : size_(size) {
    size_.threads = std::max(1u, size_.threads);
    threads_.reserve(size_.threads);
    for (unsigned i = 0; i < size_.threads; ++i) threads_.emplace_back([this] { work_loop(); });
}

ProviderPool::~ProviderPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

bool ProviderPool::on_pool_thread() {
    return tls_on_provider_pool;
}

bool ProviderPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || running_ + jobs_.size() >= std::size_t{size_.threads} + size_.queue)
            return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void ProviderPool::work_loop() {
    tls_on_provider_pool = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Jobs still queued at the end are run: their callers are waiting.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        job();
        lock.lock();
        --running_;
    }
}

}  // namespace zorv
