#pragma once
// The room for the bodies of large requests held at once, shared by every
// event loop: a body takes its share before it is read and gives it back
// once its request is answered and its check has ended (the body, and the
// text it became, are then freed), so the bodies read and not yet answered
// never pass the limit, however many clients send at once.
//
// A body that finds no room waits for it, in the order the bodies came, and
// is read once room frees. Bodies up to RequestChecks::kShortCheckBytes (an
// ordinary write) wait apart from larger ones and may use the whole limit;
// larger ones leave an eighth of it to them, so an ordinary write does not
// wait behind bodies of megabytes. A large body that no other large body
// holds room beside is taken even past the limit, so a body the store
// accepts is never refused for its size alone.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zorv::vadu {

class BodyRoom {
  public:
    // A body's share of the room, given back when it is destroyed.
    class Held {
      public:
        Held() = default;
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        ~Held();
        // Keeps only `bytes` of the share: a chunked body, once its size is known.
        void keep(std::size_t bytes);
        std::size_t bytes() const { return bytes_; }

      private:
        friend class BodyRoom;
        Held(BodyRoom* room, std::size_t bytes, bool large)
            : room_(room), bytes_(bytes), large_(large) {}
        void give_back();

        BodyRoom* room_ = nullptr;
        std::size_t bytes_ = 0;
        bool large_ = false;
    };
    // Gets the share once there is room, on the thread that freed it.
    using Granted = std::function<void(Held held)>;
    using Ticket = std::uint64_t;

    explicit BodyRoom(std::size_t limit);
    BodyRoom(const BodyRoom&) = delete;
    BodyRoom& operator=(const BodyRoom&) = delete;

    // The share for a body of `bytes`, when there is room and no body of
    // its kind waits before it.
    std::optional<Held> try_take(std::size_t bytes);
    // Queues a body of `bytes` for room; `granted` gets its share once
    // there is room, unless the ticket is cancelled first.
    Ticket wait(std::size_t bytes, Granted granted);
    // Takes a waiting body out of the queue: false when its share has
    // already been granted.
    bool cancel(Ticket ticket);

  private:
    struct Waiter {
        Ticket ticket;
        std::size_t bytes;
        Granted granted;
    };
    bool is_large(std::size_t bytes) const;
    // With the lock held.
    bool fits(std::size_t bytes) const;
    void give_back(std::size_t bytes, bool large);

    const std::size_t limit_;
    std::mutex mutex_;  // the five below
    std::size_t held_ = 0;
    std::size_t large_bodies_ = 0;
    std::deque<Waiter> short_waiting_;
    std::deque<Waiter> large_waiting_;
    Ticket next_ticket_ = 0;
};

}  // namespace zorv::vadu
