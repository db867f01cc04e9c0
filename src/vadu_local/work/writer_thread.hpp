#pragma once
// The one thread that runs the local record store's writes. The threads
// answering requests hand it their writes and go on answering reads; it
// takes every write waiting and commits them together, so a group shares
// one wait for the disk, then hands each write its reply.
//
// Every write handed over gets exactly one reply, and the reply is the
// truth about the database: a sid once its group is durable; "not kept"
// when nothing of it is stored; "not confirmed" when its commit was written
// but the flush failed, so it may or may not be on disk. A write is never
// run late: one whose group has not started within the wait limit, counted
// from when its request's head was read (its body, and its wait for room to
// be read, count), is refused unrun (its client may have
// given up), as is one whose client has closed its connection by then (it
// gave up while the store could not read); one handed over already past the
// limit (its request's check ended late), or that finds the queue full, is
// refused at once. Once stopped, the writer starts no group: every write
// waiting, taken but not yet begun, or handed over later is refused unrun.
//
// A write's claim on the disks (PendingWrite::claim) goes with its reply
// when it is not kept. One kept keeps the claim of the database's copy of
// its record, handed after its group to the LogCopier, which copies the log
// into the database off this thread. Between groups the writer stalls
// while the copier runs a copy that must not meet a write (a restart of
// the log past its bound, a cut-back of an idle log), at most as long as
// the copier's header says; a write whose wait passes meanwhile is refused
// unrun as its group starts. stop() ends the copier too.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vadu_local/db/log_copier.hpp"
#include "vadu_local/db/record_db.hpp"
#include "vadu_local/work/rpc_dispatch.hpp"
#include "vadu_local/work/write_room.hpp"

namespace zorv::vadu {

struct WriterHooks {
    // Runs on the writer thread once a group's writes are made and before
    // they are committed, with their number: lets a test hold them as a
    // slow disk would, or fail the commit by throwing.
    std::function<void(std::size_t writes)> before_commit;
    // Runs on the submitting thread as a write is handed over, before it is
    // queued or refused: lets a test count the writes taken, or hold one as
    // a long check of its request would.
    std::function<void()> on_submit;
};

struct WriterLimits {
    // Below the application's own 30 s limit on a call, so a write whose
    // client gave up is not committed after it, as long as a commit takes
    // under the time between the two.
    std::chrono::milliseconds max_wait{std::chrono::seconds(10)};
    // Writes waiting for a group to start; one more is refused as busy.
    std::size_t max_waiting = 1024;
};

class WriterThread {
  public:
    using Clock = std::chrono::steady_clock;
    // Gets the reply body of a write, on the writer thread (or at once on
    // the submitting thread when the write is refused before it is queued).
    using Done = std::function<void(std::string reply)>;
    // Whether the write's client has given up (closed its connection, or
    // only its sending side); asked on the writer thread as its group starts.
    using ClientGone = std::function<bool()>;

    // The most writes one commit makes durable.
    static constexpr std::size_t kMaxGroup = 128;

    // `room`, when given, refuses the writes its disk cannot take before
    // each group (WriteRoom); it outlives the writer.
    explicit WriterThread(RecordDb& db, WriterLimits limits = {}, WriterHooks hooks = {},
                          WriteRoom* room = nullptr);
    ~WriterThread();
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    // Queues `write`, whose request's head was read at `read_at`; `done` gets its
    // reply once it is durable, has failed, or was refused.
    void submit(PendingWrite write, Done done, Clock::time_point read_at,
                ClientGone client_gone = {});
    // Refuses the writes still waiting and any group not yet begun, lets
    // the group being committed finish, then ends the thread; later writes
    // are refused at once. Every reply is handed over before it returns.
    void stop();

    // How long a write may wait for its group, from when its request's head was read.
    std::chrono::milliseconds max_wait() const { return limits_.max_wait; }

  private:
    struct Job {
        PendingWrite write;
        Done done;
        Clock::time_point read_at;
        ClientGone client_gone;
    };
    void run();
    void commit_group(std::vector<Job>& group);
    static void refuse(Job& job, WriteFailure::Kind why);

    RecordDb& db_;
    WriterLimits limits_;
    WriterHooks hooks_;
    WriteRoom* room_;
    std::mutex mutex_;  // queue_ and stopping_
    std::condition_variable ready_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    // Before the thread, which hands it the log's size and claims; after the
    // lock and the condition it wakes the thread through.
    LogCopier copier_;
    std::thread thread_;
};

}  // namespace zorv::vadu
