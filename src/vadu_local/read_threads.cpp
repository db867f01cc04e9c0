#include "vadu_local/read_threads.hpp"

#include <cassert>
#include <exception>
#include <utility>

#include "vadu_local/rpc_dispatch.hpp"

namespace zorv::vadu {

ReadThreads::ReadThreads(unsigned threads) {
    assert(threads >= 1);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ReadThreads::~ReadThreads() {
    stop();
    join();
}

void ReadThreads::submit(Read read, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            waiting_.push_back(Job{std::move(read), std::move(done)});
            ready_.notify_one();
            return;
        }
    }
    // The loops hand reads over only before stop(), so this is a last resort.
    done(stopping_reply());
}

void ReadThreads::stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
}

void ReadThreads::join() {
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
}

void ReadThreads::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) return;  // stopping, and nothing left
            job = std::move(waiting_.front());
            waiting_.pop_front();
        }
        std::string reply = read_not_run_reply();
        try {
            reply = job.read();
        } catch (const std::exception&) {
            // Out of memory, most likely: this read fails, the store goes on.
        }
        job.done(std::move(reply));
    }
}

}  // namespace zorv::vadu
