/*
 * Keeps connections in two lists, open and idle, and closes idle ones to free a descriptor or when
 * their time is up. set_idle appends to idle, which keeps it ordered by idle_since, so give_way
 * and close_idle_past can stop at the first entry too young. Bytes already waiting on an idle
 * socket move it back to open instead.
 */
#include "vadu_local/connection_table.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace zorv::vadu {

ConnectionTable::Place ConnectionTable::enter(boost::beast::tcp_stream& stream,
                                              Descriptors::Held descriptor) {
    Entry entry;
    entry.stream = &stream;
    entry.descriptor = std::move(descriptor);
    return open.insert(open.end(), std::move(entry));
}

void ConnectionTable::set_idle(Place place, Phase phase) {
    place->phase = phase;
    if (place->idle) return;
    // Splicing moves the node itself, so the Place its connection keeps stays valid.
    idle.splice(idle.end(), open, place);
    place->idle = true;
    place->idle_since = std::chrono::steady_clock::now();
}

void ConnectionTable::set_busy(Place place, Phase phase) {
    place->phase = phase;
    if (place->idle) open.splice(open.end(), idle, place);
    place->idle = false;
}

void ConnectionTable::close_idle(Place place) {
    boost::beast::error_code ignored;
    place->stream->socket().close(ignored);
    place->descriptor.release();
    set_busy(place, Phase::Closed);
}

bool ConnectionTable::next_request_came(Place place) {
    boost::beast::error_code error;
    if (place->phase != Phase::Idle || place->stream->socket().available(error) == 0) return false;
    set_busy(place, Phase::Reading);
    return true;
}

bool ConnectionTable::give_way() {
    const auto idle_before = std::chrono::steady_clock::now() - kIdleBeforeGivingWay;
    while (!idle.empty()) {
        auto oldest = idle.begin();
        if (oldest->idle_since > idle_before) return false;
        if (next_request_came(oldest)) continue;
        close_idle(oldest);
        return true;
    }
    return false;
}

std::chrono::steady_clock::time_point ConnectionTable::close_idle_past(
    std::chrono::seconds limit, std::chrono::steady_clock::time_point now) {
    for (auto it = idle.begin(); it != idle.end();) {
        // Step on first: closing the entry, or finding its next request, splices it into open, and
        // its iterator would then lead there.
        auto entry = it++;
        if (entry->idle_since + limit > now) return entry->idle_since + limit;
        if (entry->phase == Phase::Idle && !next_request_came(entry)) close_idle(entry);
    }
    // A connection that turns idle after `now` cannot be due before this.
    return now + limit;
}

boost::asio::awaitable<void> sweep_idle(std::shared_ptr<ConnectionTable> connections,
                                        std::chrono::seconds limit) {
    boost::asio::steady_timer& timer = *connections->idle_sweep;
    while (!connections->draining) {
        timer.expires_at(connections->close_idle_past(limit, std::chrono::steady_clock::now()));
        // as_tuple returns a cancelled wait as an error code instead of throwing, so the loop goes
        // on to check draining.
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

}  // namespace zorv::vadu
