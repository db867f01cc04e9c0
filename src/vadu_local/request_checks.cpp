#include "vadu_local/request_checks.hpp"

#include <cassert>
#include <exception>
#include <utility>

namespace zorv::vadu {

RequestChecks::RequestChecks(unsigned threads, CheckHooks hooks)
    : hooks_(std::move(hooks)), under_way_(threads) {
    assert(threads > 0);
    for (std::size_t slot = 0; slot < threads; ++slot)
        threads_.emplace_back([this, slot] { run(slot); });
}

RequestChecks::~RequestChecks() {
    stop();
    join();
}

void RequestChecks::submit(Check check, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            waiting_.push_back(Job{std::move(check), std::move(done)});
            ready_.notify_one();
            return;
        }
    }
    done(stopping_reply());
}

void RequestChecks::stop() {
    std::vector<Done> refused;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (Job& job : waiting_) refused.push_back(std::move(job.done));
        waiting_.clear();
        for (std::optional<Done>& done : under_way_) {
            if (done) refused.push_back(std::move(*done));
            done.reset();
        }
        ready_.notify_all();
    }
    for (Done& done : refused) done(stopping_reply());
}

void RequestChecks::join() {
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void RequestChecks::run(std::size_t slot) {
    for (;;) {
        Check check;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;  // stop() has taken what was waiting
            check = std::move(waiting_.front().check);
            under_way_[slot] = std::move(waiting_.front().done);
            waiting_.pop_front();
        }
        if (hooks_.before_check) hooks_.before_check();
        PreparedCall made = internal_error_reply();
        try {
            made = check();
        } catch (const std::exception&) {
            // Out of memory, most likely: this request fails, the store goes on.
        }
        std::optional<Done> done;
        {
            std::lock_guard lock(mutex_);
            done = std::exchange(under_way_[slot], std::nullopt);
        }
        // Without it a stop has answered the request: what the check made
        // is dropped here, off the lock.
        if (done) (*done)(std::move(made));
    }
}

}  // namespace zorv::vadu
