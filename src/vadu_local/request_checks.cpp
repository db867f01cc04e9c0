#include "vadu_local/request_checks.hpp"

#include <algorithm>
#include <cassert>
#include <exception>
#include <utility>

#include "core/processors.hpp"

namespace zorv::vadu {

unsigned RequestChecks::threads_for_this_process() {
    return std::max(2u, available_processors());
}

RequestChecks::RequestChecks(unsigned threads, CheckHooks hooks)
    : hooks_(std::move(hooks)), under_way_(threads) {
    assert(threads >= 2);
    for (std::size_t slot = 0; slot < threads; ++slot)
        threads_.emplace_back([this, slot] { run(slot); });
}

RequestChecks::~RequestChecks() {
    stop();
    join();
}

void RequestChecks::submit(Request request, Check check, Done done) {
    if (hooks_.on_submit) hooks_.on_submit(request.body_bytes);
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            auto& queue = request.body_bytes <= kShortCheckBytes ? short_waiting_ : long_waiting_;
            queue.push_back(Job{std::move(request), std::move(check), std::move(done)});
            // Every thread may be needed: the one taking short checks only
            // may be the one woken for a long check.
            ready_.notify_all();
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
        for (auto* queue : {&short_waiting_, &long_waiting_}) {
            for (Job& job : *queue) refused.push_back(std::move(job.done));
            queue->clear();
        }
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

std::deque<RequestChecks::Job>* RequestChecks::queue_for(std::size_t slot) {
    if (!short_waiting_.empty()) return &short_waiting_;
    if (slot > 0 && !long_waiting_.empty()) return &long_waiting_;
    return nullptr;
}

void RequestChecks::run(std::size_t slot) {
    for (;;) {
        Job job;
        std::optional<PreparedCall> refused;
        {
            std::unique_lock lock(mutex_);
            std::deque<Job>* queue = nullptr;
            ready_.wait(lock, [&] { return stopping_ || (queue = queue_for(slot)) != nullptr; });
            if (stopping_) return;  // stop() has taken what was waiting
            job = std::move(queue->front());
            queue->pop_front();
            // Asked while the request still waits for its outcome here, so
            // its connection (and the socket client_gone looks at) is open.
            if (Clock::now() > job.request.start_by)
                refused = too_late_to_check_reply();
            else if (job.request.client_gone && job.request.client_gone())
                refused = client_gone_before_check_reply();
            else
                under_way_[slot] = std::move(job.done);
        }
        if (refused) {
            job.done(std::move(*refused));
            continue;
        }
        if (hooks_.before_check) hooks_.before_check(job.request.body_bytes);
        PreparedCall made = internal_error_reply();
        try {
            made = job.check();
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
