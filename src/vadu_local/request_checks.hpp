#pragma once
// The threads that check large requests apart from the event loops: the
// JSON parse, the record text's parse and its round trip of a request of
// megabytes would hold a loop, with its reads and (on the first loop) the
// stop signal, for as long as they take.
//
// Every check handed over gets exactly one outcome, given to its `done`:
// the prepared call it made; the refusal of a request that waited past its
// time (too_late_to_check_reply()) or whose client has gone
// (client_gone_before_check_reply()), neither of which is ever checked; or
// the stop's refusal (stopping_reply()) when the store stopped first.
//
// Short checks (bodies up to kShortCheckBytes) and long ones wait apart,
// each in the order they were handed over: a thread takes a short check
// before a long one, and one thread takes short checks only, so that a
// short check never waits behind a check of megabytes. Whether a request
// has waited past its time or lost its client is asked as a thread takes
// it, so no thread is spent on a request nobody waits for.
//
// Once stop() has been called no check's outcome is handed on: the checks
// waiting and those under way get the refusal at once, on the thread that
// calls stop(), and a check under way runs to its end and what it made is
// dropped, so it never reaches the writer. join() waits for those to end:
// a check may read the database, which closes after it. What waits here is
// bounded by the connections, each of which has at most one request
// checked at a time, and by the bytes of bodies held at once (BodyRoom).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "vadu_local/rpc_dispatch.hpp"

namespace zorv::vadu {

struct CheckHooks {
    // Runs on the submitting thread as a check is handed over, with its
    // body's size: lets a test know a request is waiting to be checked.
    std::function<void(std::size_t body_bytes)> on_submit;
    // Runs on a checking thread as a check starts, with its body's size:
    // lets a test hold it open as the check of a body of megabytes would
    // take long.
    std::function<void(std::size_t body_bytes)> before_check;
};

class RequestChecks {
  public:
    using Clock = std::chrono::steady_clock;
    using Check = std::function<PreparedCall()>;
    using Done = std::function<void(PreparedCall outcome)>;
    // Whether the request's client has closed its connection (or only its
    // sending side); asked as a thread takes the check, with the lock held,
    // while the request still waits for its outcome.
    using ClientGone = std::function<bool()>;

    struct Request {
        std::size_t body_bytes = 0;
        // A check not started by then never starts: the request is refused.
        Clock::time_point start_by = Clock::time_point::max();
        ClientGone client_gone;
    };

    // Bodies up to this size are short checks: a few milliseconds each at
    // most (vadu_check_bench), an ordinary write's size many times over.
    static constexpr std::size_t kShortCheckBytes = 256 * 1024;

    // The checking threads for this process: one a processor it may run on
    // (its affinity), and at least two, so that there is always one for long checks beside the one
    // for short checks only.
    static unsigned threads_for_this_process();

    // `threads` is at least 2: the first takes short checks only.
    explicit RequestChecks(unsigned threads, CheckHooks hooks = {});
    // Stops and joins.
    ~RequestChecks();
    RequestChecks(const RequestChecks&) = delete;
    RequestChecks& operator=(const RequestChecks&) = delete;

    // Queues `check`; `done` gets its outcome on a checking thread (or, past
    // a stop, on the thread that called stop(), or at once).
    void submit(Request request, Check check, Done done);
    // Refuses every check waiting or under way; later ones are refused at once.
    void stop();
    // After stop(): returns once the checks under way have ended.
    void join();

  private:
    struct Job {
        Request request;
        Check check;
        Done done;
    };
    void run(std::size_t slot);
    // With the lock held: the next job `slot` may take, or none.
    std::deque<Job>* queue_for(std::size_t slot);

    CheckHooks hooks_;
    std::mutex mutex_;  // the four below
    std::condition_variable ready_;
    std::deque<Job> short_waiting_;
    std::deque<Job> long_waiting_;
    // The `done` of each thread's check under way, until it ends or a stop
    // takes it.
    std::vector<std::optional<Done>> under_way_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zorv::vadu
