#pragma once
// The open connections of one server, touched only on its event loop's one
// thread: a stop closes those waiting for or reading a request and lets
// those answering one finish; past the stop's bound, the answers still
// being sent get a short time. Those that hold nothing of a request (idle
// before their first request or between two, or lingering after their last
// answer) are kept apart, the longest idle first, to give way to new
// connections when descriptors run short, and are closed once idle past the
// server's limit. An idle connection whose next request has begun to come
// is no longer idle, and is never closed for either.
//
// An entry's phase is set only by the moves below, each of which puts the
// entry in the list its phase belongs to: an entry is in the list of those
// holding nothing exactly while it is idle or lingering.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <thread>

#include "vadu_local/disk/descriptors.hpp"

namespace zorv::vadu {

// A connection idle for less than this does not give way: a client between
// two calls sends its next one within it, and closing the connection then
// would cut that request on its way.
inline constexpr std::chrono::milliseconds kIdleBeforeGivingWay{100};

class ConnectionTable;

// Closes the connections idle past `limit` as their time comes, until a
// stop: one timer for a server's connections, none a connection.
boost::asio::awaitable<void> sweep_idle(std::shared_ptr<ConnectionTable> connections,
                                        std::chrono::seconds limit);

class ConnectionTable {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Phase {
        Idle,            // waiting for a request's first bytes, holding no buffer
        Reading,         // reading a request
        WaitingForRoom,  // its body read, waiting for room to be checked
        Answering,       // checking a request, or waiting for its write's reply
        Sending,
        Lingering,  // closing: reading what the client still sends
        Closed,     // closed while idle or lingering; it ends as its coroutine resumes
    };

  private:
    struct Entry {
        boost::beast::tcp_stream* stream = nullptr;
        Descriptors::Held descriptor;  // its socket's
        Phase phase = Phase::Answering;
        Clock::time_point idle_since;  // while in `holding_nothing_`
        bool late = false;             // sending since before the stop's bound passed
        // While WaitingForRoom: what wakes the connection, for a stop.
        boost::asio::steady_timer* room_wait = nullptr;
    };
    using Entries = std::list<Entry>;

  public:
    // Where a connection is in the table, from enter() to leave().
    class Place {
      public:
        Place() = default;

      private:
        friend class ConnectionTable;
        explicit Place(Entries::iterator entry) : entry_(entry) {}
        Entries::iterator entry_;
    };

    // From now on the calling thread is the one that moves the entries: a
    // server's loop, as it starts, before any connection.
    void owned_by_this_thread();

    // A connection comes; its first move follows at once.
    Place enter(boost::beast::tcp_stream& stream, Descriptors::Held descriptor);
    void leave(Place place);

    // The moves, named for what the connection does from now on.
    void idle(Place place);  // waits for its next request, holding nothing
    void reading(Place place);
    // Its body waits for room; `wakes` ends the wait, for a stop.
    void waiting_for_room(Place place, boost::asio::steady_timer& wakes);
    void answering(Place place);
    void sending(Place place);
    void lingering(Place place);  // holds nothing, reads what its client still sends

    Phase phase(Place place) const { return place.entry_->phase; }
    // Whether the table closed it while it held nothing: it ends at once.
    bool closed(Place place) const { return phase(place) == Phase::Closed; }

    // Closes the connection that has held nothing of a request the longest,
    // and for kIdleBeforeGivingWay at least by `now`, its descriptor given
    // back at once for a new connection. Whether one was closed.
    bool give_way(Clock::time_point now);
    // When the next connection that holds nothing may give way; none when
    // none holds nothing.
    std::optional<Clock::time_point> next_to_give_way() const;
    // Closes the connections idle `limit` or longer by `now`, the longest
    // idle first; lingering ones are left to their own short limit. When
    // the next one will have been idle that long.
    Clock::time_point close_idle_past(std::chrono::seconds limit, Clock::time_point now);

    // The stop: no request is taken from now on; those waiting for or
    // reading one are cut, those waiting for room woken. Those answering
    // finish their answers, those lingering their close.
    void stop_taking_requests();
    // Past the stop's bound: those lingering are cut, and those sending
    // are marked late. Whether any is.
    bool hurry_last_answers();
    // Closes those marked late that are still there.
    void close_late_sends();
    // Set by a stop, and never unset: read by the connections' reads,
    // which end at once from then on.
    const bool& draining() const { return draining_; }
    bool hurried() const { return hurried_; }

  private:
    friend boost::asio::awaitable<void> sweep_idle(std::shared_ptr<ConnectionTable> connections,
                                                   std::chrono::seconds limit);
    static bool holds_nothing(Phase phase) {
        return phase == Phase::Idle || phase == Phase::Lingering;
    }
    Entries& list_of(Phase phase) { return holds_nothing(phase) ? holding_nothing_ : busy_; }
    // The one place a phase is written: the entry goes to its phase's list,
    // its time there starting when it comes to hold nothing.
    void move(Entries::iterator entry, Phase phase);
    // Whether this is the one thread that moves the entries (asserted).
    bool on_its_thread() const;
    // Closes a connection that holds nothing at once, its descriptor given
    // back; it leaves the table as its coroutine ends.
    void close_holding_nothing(Entries::iterator entry);
    // Whether an idle connection's next request has begun to come: it is
    // then marked as reading it, and kept.
    bool next_request_came(Entries::iterator entry);
    template <class Visit>
    void for_each(Visit visit) {
        for (Entry& entry : busy_) visit(entry);
        for (Entry& entry : holding_nothing_) visit(entry);
    }

    Entries busy_;
    // Those idle or lingering, the longest so first.
    Entries holding_nothing_;
    // What closes the connections idle past their limit: one timer for all,
    // made as the sweep starts.
    std::optional<boost::asio::steady_timer> idle_sweep_;
    bool draining_ = false;
    bool hurried_ = false;
    std::thread::id thread_;
};

}  // namespace zorv::vadu
