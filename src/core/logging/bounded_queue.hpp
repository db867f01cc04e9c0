#pragma once
// A bounded multi-producer queue: producers offer without waiting, the single
// consumer waits with a deadline, and closing lets the consumer drain what is
// left before it learns that nothing more will come.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace zorv {

template <class T>
class BoundedQueue {
  public:
    enum class Status { Item, Timeout, Closed };

    struct Received {
        Status status;
        std::optional<T> item;  // set only with Status::Item
    };

    // Capacity 0 makes a hand-over queue: an offer succeeds only while a
    // receiver is waiting for it.
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // False when the queue is full or closed; the item is then dropped.
    bool try_offer(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            // In hand-over mode every queued item is promised to one waiting receiver.
            std::size_t room = capacity_ == 0 ? waiting_ : capacity_;
            if (items_.size() >= room) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }

    // Waits for the next item until the deadline. After close the remaining
    // items still come out; Closed is reported only once the queue is empty.
    template <class TimePoint>
    Received receive_until(TimePoint deadline) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        ready_.wait_until(lock, deadline, [this] { return !items_.empty() || closed_; });
        --waiting_;
        if (!items_.empty()) {
            Received received{Status::Item, std::move(items_.front())};
            items_.pop_front();
            return received;
        }
        return {closed_ ? Status::Closed : Status::Timeout, std::nullopt};
    }

    // Refuses every later offer and wakes the receiver.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    std::size_t waiting_receivers() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

  private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    std::size_t waiting_ = 0;
    bool closed_ = false;
};

}  // namespace zorv
