#pragma once
// One request's time with the record store. The application opens a
// RequestDeadline around each handler, on the thread that runs it; every
// record-store call the handler makes on that thread shares it. The
// deadline is one call limit from the request's start: when the server read
// it, so the time it waited for a handler or search thread counts too (a
// request that waited past it makes no call: its first fails at once,
// unsent), or, with no start given, its first call. Each call may take its
// own limit or what remains, whichever is less, and once the deadline
// has passed, or a call of the request has timed out, every later call fails
// at once, unsent, as the store not answering in time. So a request waits
// on the store at most one call limit in all, however many calls it makes
// after a stalled one (a save, then the lists that draw its form again).
//
// Why a scope on the handler's thread: a handler runs start to end on one
// thread (a handler-pool or search-pool thread, or the caller's in tests)
// and makes its store calls there, the overlapping reads of a batch
// included. The transport reads the open deadline from a thread-local
// pointer, so no handler, page or store function passes it along, and a
// call made with no request open (a test, a tool) keeps its own limit only.
// A call costs one clock read with a deadline open, nothing more.
//
// Rules: a deadline belongs to the thread that opened it and is read and
// changed only there; a scope opened while another is open on the same
// thread joins the outer one; closing the outermost ends it.

#include <chrono>
#include <optional>
#include <thread>

namespace zorv {

class RequestDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    // Opens the calling thread's request, unless one is open there already
    // (then `start` is the outer one's). `start`: when the request came; none
    // counts from its first call.
    explicit RequestDeadline(std::optional<Clock::time_point> start = std::nullopt);
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    // What the next record-store call of the calling thread's request may
    // take: `call_limit`, or what remains of the deadline when that is less.
    // None when the request's time is spent: the call fails unsent. With no
    // request open, `call_limit`.
    static std::optional<std::chrono::milliseconds> next_call_limit(
        std::chrono::milliseconds call_limit);
    // When every call of the calling thread's request must have ended: its
    // deadline, or Clock::time_point::max() when no request is open or it
    // has made no call yet.
    static Clock::time_point cutoff();
    // A call of the calling thread's request timed out: the later ones fail
    // at once. Nothing without a request open.
    static void note_timed_out();

    // next_call_limit for this deadline at `now`; the first call sets the
    // deadline to `call_limit` from the start, or from `now` without one. A remainder under a
    // millisecond counts as spent (a limit of 0 would mean no limit to libcurl).
    std::optional<std::chrono::milliseconds> limit_at(std::chrono::milliseconds call_limit,
                                                      Clock::time_point now);

  private:
    static RequestDeadline*& open_on_this_thread();

    bool owner_ = false;
    bool spent_ = false;
    std::optional<Clock::time_point> start_;
    Clock::time_point deadline_ = Clock::time_point::max();
#ifndef NDEBUG
    std::thread::id thread_ = std::this_thread::get_id();
#endif
};

}  // namespace zorv
