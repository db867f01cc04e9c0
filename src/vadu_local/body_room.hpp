#pragma once
// The room for the bodies of large requests held at once, shared by every
// event loop. It counts what the store holds, never what a head promises:
// a body takes its share once its first bytes have come (the server reads
// what came with the head's own read, up to 64 KiB, and the body's first
// 4 KiB before it asks, so a head that sends nothing, or trickles, holds
// none), and gives it back once its request is answered and its check has
// ended (the body, and the text it became, are then freed), so the bodies
// held never pass the limit, however many clients send at once.
//
// A body that waits for room presses those that hold some (someone_waits):
// while one waits, a body holding room is cut once it has stalled or cannot
// come within its write's wait at the pace it has shown, and its room given
// back; while none waits, a body is read until that wait ends (BodyPace
// says how).
//
// Shares are short or large. A body of known length takes its whole length
// at once, short when it is an ordinary write (up to
// RequestChecks::kShortCheckBytes), large when larger; a chunked body,
// whose length is not known, takes a growing share (large) for what has
// come and a read ahead, and grows it as its bytes come, until it is read
// whole and grows no more. Short shares may use the whole limit; the large
// ones together never use the reserve (an eighth of it), so an ordinary
// write never waits for room behind bodies of megabytes. The limit is at
// least least_limit_for() the largest body, so any body the store accepts
// is taken on an idle store.
//
// Growing shares never lock each other out: the oldest (the first to take
// room of those still growing) may always grow to the largest body, so the
// younger ones together hold no more than the large room leaves beside it;
// past that they wait for it to end. Bodies that fit the room one after
// another are so all read, and the oldest always makes progress.
//
// A body that finds no room waits for it, short ones apart from large ones,
// each in the order they came, except that a growing share goes before the
// large bodies not yet begun (finishing it frees room sooner), the oldest
// first. Whenever room frees, or a waiter leaves the queue, those at the
// front that may now go are granted.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
        // Adds a share granted to grow this one (both of one growing body).
        void absorb(Held more);
        // Keeps only `bytes` of a growing share, which grows no more: a
        // chunked body, read whole.
        void stop_growing(std::size_t bytes);
        std::size_t bytes() const { return bytes_; }
        bool growing() const { return body_ != 0; }

      private:
        friend class BodyRoom;
        Held(BodyRoom* room, std::size_t bytes, Size size, std::uint64_t body)
            : room_(room), bytes_(bytes), size_(size), body_(body) {}
        void give_back();

        BodyRoom* room_ = nullptr;
        std::size_t bytes_ = 0;
        Size size_ = Size::Short;
        std::uint64_t body_ = 0;  // the growing body it is a share of, or none
    };
    // Gets the share once there is room, on the thread that freed it.
    using Granted = std::function<void(Held held)>;
    using Ticket = std::uint64_t;

    // What a share is asked for: a body of known length, the first share of
    // a chunked body, or more for the growing share `of`.
    struct Ask {
        std::size_t bytes;
        Size size = Size::Large;
        bool grows = false;
        const Held* of = nullptr;

        static Ask known_length(std::size_t body_bytes);
        static Ask first_of_chunked(std::size_t bytes) { return {bytes, Size::Large, true}; }
        static Ask more_for(const Held& share, std::size_t bytes) {
            return {bytes, Size::Large, true, &share};
        }
    };

    // The least limit that takes a body of `max_body_bytes` beside the
    // reserve for ordinary writes.
    static std::size_t least_limit_for(std::size_t max_body_bytes);

    // Throws std::invalid_argument when `limit` is below
    // least_limit_for(max_body_bytes).
    BodyRoom(std::size_t limit, std::size_t max_body_bytes);
    // Every share has been given back by then.
    ~BodyRoom();
    BodyRoom(const BodyRoom&) = delete;
    BodyRoom& operator=(const BodyRoom&) = delete;

    // The share asked for, when there is room and no body waits before it.
    std::optional<Held> try_take(const Ask& ask);
    // Queues the share asked for; `granted` gets it once there is room,
    // unless the ticket is cancelled first.
    Ticket wait(const Ask& ask, Granted granted);
    // Takes a waiting body out of the queue: false when its share has
    // already been granted.
    bool cancel(Ticket ticket);
    // Whether a body waits for room: the bodies that hold some are then
    // read at the pace BodyPace sets under pressure.
    bool someone_waits();

  private:
    struct Waiter {
        Ticket ticket;
        std::size_t bytes;
        Size size;
        bool grows;
        std::uint64_t body;  // the growing body it grows, or none
        Granted granted;
    };
    // With the lock held.
    bool may_take(std::size_t bytes, Size size, bool grows, std::uint64_t body) const;
    bool may_go(const Waiter& asked) const;
    Held take(std::size_t bytes, Size size, bool grows, std::uint64_t body);
    void give_back(std::size_t bytes, Size size, std::uint64_t body);
    void stop_growing(std::size_t bytes, std::uint64_t body);
    // With the lock held: takes the shares of the waiters at the front that
    // may now go; the caller hands them over once the lock is released.
    using Grants = std::deque<std::pair<Granted, Held>>;
    void grant_waiting(Grants& grants);
    static void hand_over(Grants& grants);

    const std::size_t limit_;
    // The most the large shares hold together: the rest is the reserve.
    const std::size_t large_limit_;
    const std::size_t max_body_bytes_;
    std::mutex mutex_;  // the members below
    std::size_t held_ = 0;
    std::size_t large_held_ = 0;
    // What each growing body holds, the oldest first, and their sum.
    std::map<std::uint64_t, std::size_t> growing_;
    std::size_t growing_held_ = 0;
    std::uint64_t next_body_ = 1;
    std::deque<Waiter> short_waiting_;
    // The growing shares first, the oldest body first; then the others in
    // the order they came.
    std::deque<Waiter> large_waiting_;
    Ticket next_ticket_ = 0;
};

}  // namespace zorv::vadu
