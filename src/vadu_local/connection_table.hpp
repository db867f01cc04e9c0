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

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <list>
#include <memory>

#include "vadu_local/descriptors.hpp"

namespace zorv::vadu {

// A connection idle for less than this does not give way: a client between
// two calls sends its next one within it, and closing the connection then
// would cut that request on its way.
inline constexpr std::chrono::milliseconds kIdleBeforeGivingWay{100};

struct ConnectionTable {
    enum class Phase {
        Idle,            // waiting for a request's first bytes, holding no buffer
        Reading,         // reading a request
        WaitingForRoom,  // its body read, waiting for room to be checked
        Answering,       // checking a request, or waiting for its write's reply
        Sending,
        Lingering,  // closing: reading what the client still sends
        Closed,     // closed while idle or lingering; it ends as its coroutine resumes
    };
    struct Entry {
        boost::beast::tcp_stream* stream = nullptr;
        Descriptors::Held descriptor;  // its socket's
        Phase phase = Phase::Answering;
        bool idle = false;  // in `idle`, else in `open`
        std::chrono::steady_clock::time_point idle_since;
        bool late = false;  // sending since before the stop's bound passed
        // While WaitingForRoom: what wakes the connection, for a stop.
        boost::asio::steady_timer* room_wait = nullptr;
    };
    using Place = std::list<Entry>::iterator;

    Place enter(boost::beast::tcp_stream& stream, Descriptors::Held descriptor);
    void leave(Place place) { (place->idle ? idle : open).erase(place); }
    // `phase` Idle or Lingering: it holds nothing of a request from now on.
    void set_idle(Place place, Phase phase);
    void set_busy(Place place, Phase phase);
    // Closes an idle connection at once, its descriptor given back; it
    // leaves the table as its coroutine ends.
    void close_idle(Place place);
    // Closes the connection that has held nothing of a request the longest,
    // and for kIdleBeforeGivingWay at least, its descriptor given back at
    // once for a new connection. Whether one was closed.
    bool give_way();
    // Closes the connections idle `limit` or longer by `now`, the longest
    // idle first; lingering ones are left to their own short limit. When
    // the next one will have been idle that long.
    std::chrono::steady_clock::time_point close_idle_past(
        std::chrono::seconds limit, std::chrono::steady_clock::time_point now);
    template <class Visit>
    void for_each(Visit visit) {
        for (Entry& entry : open) visit(entry);
        for (Entry& entry : idle) visit(entry);
    }

    std::list<Entry> open;
    std::list<Entry> idle;
    // What closes the connections idle past their limit: one timer for all.
    std::unique_ptr<boost::asio::steady_timer> idle_sweep;
    bool draining = false;
    bool hurried = false;

  private:
    // Whether an idle connection's next request has begun to come: it is
    // then marked as reading it, and kept.
    bool next_request_came(Place place);
};

// Closes the connections idle past `limit` as their time comes, until a
// stop: one timer (`idle_sweep`, set beforehand) for a server's connections,
// none a connection.
boost::asio::awaitable<void> sweep_idle(std::shared_ptr<ConnectionTable> connections,
                                        std::chrono::seconds limit);

}  // namespace zorv::vadu
