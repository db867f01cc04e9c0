#pragma once
// The memory for the request bodies over 4 KiB held at once to be checked,
// shared by every event loop. It counts the bodies the store holds, never
// what a head promises, so the bodies held never pass the limit, however
// many clients send at once. A body takes its share only once it has fully
// come (IncomingBody holds at most its connection's buffer until then): in
// the buffer (an ordinary write), or in its file, to be read back and
// checked. A share is given back once its request is answered and its check
// has ended (the body, and the text it became, are then freed).
//
// Shares up to kShortCheckBytes may use the whole limit; the larger ones
// together never use the reserve (an eighth of it), so an ordinary write
// never waits for room behind bodies of megabytes. The limit is at least
// least_limit_for() the largest body, so any body the store accepts is
// taken on an idle store.
//
// A body that finds no room waits for it, short ones apart from large ones,
// each in the order they came. Whenever room frees, or a waiter leaves the
// queue, those at the front that may now go are granted.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "vadu_local/disk/hold.hpp"

namespace zorv::vadu {

// The largest request body taken when the operator names none; it covers
// the largest request the application sends: a form body of up to
// 2 MiB whose every byte may become a six-byte TOML escape ("\u0001") and
// then gain a JSON escape of its backslash, 14 MiB, with room to spare.
inline constexpr std::size_t kDefaultMaxBodyBytes = 32 * 1024 * 1024;

class BodyRoom {
  public:
    // A body's share of the room in bytes (amount()), given back when it
    // goes.
    using Held = Hold<BodyRoom>;
    // Gets the share once there is room, on the thread that freed it.
    using Granted = std::function<void(Held held)>;
    using Ticket = std::uint64_t;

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

    std::size_t limit() const { return limit_; }
    // A share of `bytes`, when there is room and no body of its size waits
    // before it.
    std::optional<Held> try_take(std::size_t bytes);
    // Queues a share of `bytes`; `granted` gets it once there is room,
    // unless the ticket is cancelled first.
    Ticket wait(std::size_t bytes, Granted granted);
    // Takes a waiting body out of the queue: false when its share has
    // already been granted.
    bool cancel(Ticket ticket);

  private:
    friend Held;
    struct Waiter {
        Ticket ticket;
        std::size_t bytes;
        Granted granted;
    };
    static bool is_short(std::size_t bytes);
    // With the lock held.
    bool may_take(std::size_t bytes) const;
    std::deque<Waiter>& queue_for(std::size_t bytes);
    Held take(std::size_t bytes);
    void give_back(std::size_t bytes);
    // With the lock held: takes the shares of the waiters at the front that
    // may now go; the caller hands them over once the lock is released.
    using Grants = std::deque<std::pair<Granted, Held>>;
    void grant_waiting(Grants& grants);
    static void hand_over(Grants& grants);

    const std::size_t limit_;
    // The most the large shares hold together: the rest is the reserve.
    const std::size_t large_limit_;
    std::mutex mutex_;  // the members below
    std::size_t held_ = 0;
    std::size_t large_held_ = 0;
    std::deque<Waiter> short_waiting_;
    std::deque<Waiter> large_waiting_;
    Ticket next_ticket_ = 0;
};

}  // namespace zorv::vadu
