#pragma once
// The threads that check large requests apart from the event loops: the
// JSON parse, the record text's parse and its round trip of a request of
// megabytes would hold a loop, with its reads and (on the first loop) the
// stop signal, for as long as they take.
//
// Every check handed over gets exactly one outcome, given to its `done`:
// the prepared call it made, or the stop's refusal (stopping_reply()) when
// the store stopped first. Checks start in the order they were handed over.
// Once stop() has been called no check's outcome is handed on: the checks
// waiting and those under way get the refusal at once, on the thread that
// calls stop(), and a check under way runs to its end and what it made is
// dropped, so it never reaches the writer. join() waits for those to end:
// a check may read the database, which closes after it. What waits here is
// bounded by the connections, each of which has at most one request
// checked at a time.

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
    // Runs on a checking thread as a check starts: lets a test hold it open
    // as the check of a body of megabytes would take long.
    std::function<void()> before_check;
};

class RequestChecks {
  public:
    using Check = std::function<PreparedCall()>;
    using Done = std::function<void(PreparedCall outcome)>;

    explicit RequestChecks(unsigned threads, CheckHooks hooks = {});
    // Stops and joins.
    ~RequestChecks();
    RequestChecks(const RequestChecks&) = delete;
    RequestChecks& operator=(const RequestChecks&) = delete;

    // Queues `check`; `done` gets its outcome on a checking thread (or, past
    // a stop, on the thread that called stop(), or at once).
    void submit(Check check, Done done);
    // Refuses every check waiting or under way; later ones are refused at once.
    void stop();
    // After stop(): returns once the checks under way have ended.
    void join();

  private:
    struct Job {
        Check check;
        Done done;
    };
    void run(std::size_t slot);

    CheckHooks hooks_;
    std::mutex mutex_;  // the three below
    std::condition_variable ready_;
    std::deque<Job> waiting_;
    // The `done` of each thread's check under way, until it ends or a stop
    // takes it.
    std::vector<std::optional<Done>> under_way_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zorv::vadu
