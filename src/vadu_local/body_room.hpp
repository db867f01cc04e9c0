#pragma once
// The room for the bodies of large requests held at once, shared by every
// event loop. It counts what the store holds, never what a head promises:
// a body takes its share once its first bytes have come (the server reads
// the first 4 KiB of a body before it asks, so a head that sends nothing,
// or trickles, holds none), and gives it back once its
// request is answered and its check has ended (the body, and the text it
// became, are then freed), so the bodies held never pass the limit,
// however many clients send at once.
//
// Shares are short or large. A body of known length takes its whole length
// at once, short when it is an ordinary write (up to
// RequestChecks::kShortCheckBytes), large when larger; a chunked body,
// whose length is not known, takes a large share for what has come and a
// read ahead, and grows it as its bytes come. Short shares may use the
// whole limit; the large ones together never use the reserve (an eighth of
// it), so an ordinary write never waits for room behind bodies of
// megabytes. The limit is at least least_limit_for() the largest body, so
// any body the store accepts is taken on an idle store.
//
// A body that finds no room waits for it, short ones apart from large ones,
// each in the order they came, except that a body growing (already being
// read, holding room) goes before the large bodies not yet begun: finishing
// it frees room sooner.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace zorv::vadu {

class BodyRoom {
  public:
    enum class Size { Short, Large };

    // A body's share of the room, given back when it is destroyed.
    class Held {
      public:
        Held() = default;
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        ~Held();
        // Adds a share granted to grow this one (both large, of one room).
        void absorb(Held more);
        // Keeps only `bytes` of the share: a chunked body's read ahead, once it is read.
        void keep(std::size_t bytes);
        std::size_t bytes() const { return bytes_; }

      private:
        friend class BodyRoom;
        Held(BodyRoom* room, std::size_t bytes, Size size)
            : room_(room), bytes_(bytes), size_(size) {}
        void give_back();

        BodyRoom* room_ = nullptr;
        std::size_t bytes_ = 0;
        Size size_ = Size::Short;
    };
    // Gets the share once there is room, on the thread that freed it.
    using Granted = std::function<void(Held held)>;
    using Ticket = std::uint64_t;

    // The size of the share of a body of known length.
    static Size size_of(std::size_t body_bytes);
    // The least limit that takes a body of `max_body_bytes` beside the
    // reserve for ordinary writes.
    static std::size_t least_limit_for(std::size_t max_body_bytes);

    explicit BodyRoom(std::size_t limit);
    BodyRoom(const BodyRoom&) = delete;
    BodyRoom& operator=(const BodyRoom&) = delete;

    // A share of `bytes` of `size`, when there is room and no body of its
    // kind waits before it. `growing`: it grows the share of a body being
    // read (large), and goes before the large bodies not yet begun.
    std::optional<Held> try_take(std::size_t bytes, Size size, bool growing = false);
    // Queues a share of `bytes` of `size` for room; `granted` gets it once
    // there is room, unless the ticket is cancelled first.
    Ticket wait(std::size_t bytes, Size size, bool growing, Granted granted);
    // Takes a waiting body out of the queue: false when its share has
    // already been granted.
    bool cancel(Ticket ticket);

    std::size_t limit() const { return limit_; }

  private:
    struct Waiter {
        Ticket ticket;
        std::size_t bytes;
        bool growing;
        Granted granted;
    };
    // With the lock held.
    bool fits(std::size_t bytes, Size size) const;
    bool may_go(std::size_t bytes, Size size, bool growing) const;
    Held take(std::size_t bytes, Size size);
    void give_back(std::size_t bytes, Size size);

    const std::size_t limit_;
    // The most the large shares hold together: the rest is the reserve.
    const std::size_t large_limit_;
    std::mutex mutex_;  // the five below
    std::size_t held_ = 0;
    std::size_t large_held_ = 0;
    std::deque<Waiter> short_waiting_;
    // The growing bodies first, each kind in its order.
    std::deque<Waiter> large_waiting_;
    Ticket next_ticket_ = 0;
};

}  // namespace zorv::vadu
