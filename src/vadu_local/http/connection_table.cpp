/*
 * Keeps one server's connections in two lists, and closes or cancels them from outside the
 * coroutines that serve them. Those coroutines enter, report their phases and leave, and move()
 * files the entry in busy_ or holding_nothing_. Entries join holding_nothing_ at its end with the
 * current time, so its front is the longest idle and searches can stop early. A connection closed
 * here keeps its entry until its coroutine resumes and leaves.
 */
#include "vadu_local/http/connection_table.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <utility>

namespace zorv::vadu {

ConnectionTable::Place ConnectionTable::enter(boost::beast::tcp_stream& stream,
                                              Descriptors::Held descriptor) {
    Entry entry;
    entry.stream = &stream;
    entry.descriptor = std::move(descriptor);
    // The default phase, Answering, belongs to busy_, so the entry starts in the right list. List
    // iterators survive splicing, so the Place stays good until leave().
    return Place(busy_.insert(busy_.end(), std::move(entry)));
}

void ConnectionTable::leave(Place place) {
    list_of(place.entry_->phase).erase(place.entry_);
}

void ConnectionTable::owned_by_this_thread() {
    thread_ = std::this_thread::get_id();
}

bool ConnectionTable::on_its_thread() const {
    return thread_ == std::this_thread::get_id();
}

void ConnectionTable::move(Entries::iterator entry, Phase phase) {
    assert(on_its_thread());
    const bool held_nothing = holds_nothing(entry->phase);
    entry->phase = phase;
    // Cleared at every move, so a stop never cancels the timer of a wait that is over;
    // waiting_for_room() must therefore set it after its move.
    entry->room_wait = nullptr;
    if (held_nothing == holds_nothing(phase)) return;
    if (held_nothing) {
        busy_.splice(busy_.end(), holding_nothing_, entry);
        return;
    }
    holding_nothing_.splice(holding_nothing_.end(), busy_, entry);
    entry->idle_since = Clock::now();
}

void ConnectionTable::idle(Place place) {
    move(place.entry_, Phase::Idle);
}

void ConnectionTable::reading(Place place) {
    move(place.entry_, Phase::Reading);
}

void ConnectionTable::waiting_for_room(Place place, boost::asio::steady_timer& wakes) {
    move(place.entry_, Phase::WaitingForRoom);
    place.entry_->room_wait = &wakes;
}

void ConnectionTable::answering(Place place) {
    move(place.entry_, Phase::Answering);
}

void ConnectionTable::sending(Place place) {
    move(place.entry_, Phase::Sending);
}

void ConnectionTable::lingering(Place place) {
    move(place.entry_, Phase::Lingering);
}

void ConnectionTable::close_holding_nothing(Entries::iterator entry) {
    boost::beast::error_code ignored;
    // Ends the coroutine's pending wait or read; the Closed phase then tells it why, and takes the
    // entry out of holding_nothing_.
    entry->stream->socket().close(ignored);
    entry->descriptor.release();
    move(entry, Phase::Closed);
}

bool ConnectionTable::next_request_came(Entries::iterator entry) {
    boost::beast::error_code error;
    // available() gives 0 when it fails, so a broken socket counts as having no request.
    if (entry->phase != Phase::Idle || entry->stream->socket().available(error) == 0) return false;
    move(entry, Phase::Reading);
    return true;
}

bool ConnectionTable::give_way(Clock::time_point now) {
    const auto idle_before = now - kIdleBeforeGivingWay;
    while (!holding_nothing_.empty()) {
        auto oldest = holding_nothing_.begin();
        // With now at 1000 ms the bound is 900: one idle since 880 may go, one since 950 ends the
        // search, as those behind it are no older.
        if (oldest->idle_since > idle_before) return false;
        if (next_request_came(oldest)) continue;
        close_holding_nothing(oldest);
        return true;
    }
    return false;
}

std::optional<ConnectionTable::Clock::time_point> ConnectionTable::next_to_give_way() const {
    if (holding_nothing_.empty()) return std::nullopt;
    return holding_nothing_.front().idle_since + kIdleBeforeGivingWay;
}

ConnectionTable::Clock::time_point ConnectionTable::close_idle_past(std::chrono::seconds limit,
                                                                    Clock::time_point now) {
    for (auto it = holding_nothing_.begin(); it != holding_nothing_.end();) {
        // Steps on first: closing the entry, or finding its next request, splices it into busy_,
        // and stepping from it then would walk that list.
        auto entry = it++;
        // With a limit of 60 s, at second 100 one idle since 30 is past it, and one since 55 gives
        // 115 as the next time.
        if (entry->idle_since + limit > now) return entry->idle_since + limit;
        if (entry->phase == Phase::Idle && !next_request_came(entry)) close_holding_nothing(entry);
    }
    return now + limit;
}

void ConnectionTable::stop_taking_requests() {
    draining_ = true;
    if (idle_sweep_) idle_sweep_->cancel();
    // Cancelling only queues the completions, so no coroutine changes the lists while they are
    // walked.
    for_each([](Entry& connection) {
        switch (connection.phase) {
            case Phase::Idle:
            case Phase::Reading:
                connection.stream->cancel();
                break;
            case Phase::WaitingForRoom:
                if (connection.room_wait) connection.room_wait->cancel();
                break;
            // Those answering finish their answers, those lingering their
            // close; a closed one has ended already.
            case Phase::Answering:
            case Phase::Sending:
            case Phase::Lingering:
            case Phase::Closed:
                break;
        }
    });
}

bool ConnectionTable::hurry_last_answers() {
    // Sends that start from now on take their short expiry from this; only those already under way
    // need marking.
    hurried_ = true;
    bool any_late = false;
    for_each([&any_late](Entry& connection) {
        switch (connection.phase) {
            case Phase::Lingering:
                connection.stream->cancel();
                break;
            case Phase::Sending:
                connection.late = any_late = true;
                break;
            // A stop has cut those reading or waiting; those answering send
            // their answers with the short expiry; a closed one has ended.
            case Phase::Idle:
            case Phase::Reading:
            case Phase::WaitingForRoom:
            case Phase::Answering:
            case Phase::Closed:
                break;
        }
    });
    return any_late;
}

void ConnectionTable::close_late_sends() {
    for_each([](Entry& connection) {
        if (connection.late) connection.stream->close();
    });
}

boost::asio::awaitable<void> sweep_idle(std::shared_ptr<ConnectionTable> connections,
                                        std::chrono::seconds limit) {
    // The timer lives in the table, which this coroutine's shared_ptr keeps alive across the
    // waits.
    boost::asio::steady_timer& timer =
        connections->idle_sweep_.emplace(co_await boost::asio::this_coro::executor);
    while (!connections->draining_) {
        timer.expires_at(connections->close_idle_past(limit, ConnectionTable::Clock::now()));
        // A stop's cancel comes back as a value, not an exception, so the loop tests draining_
        // again and ends.
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

}  // namespace zorv::vadu
