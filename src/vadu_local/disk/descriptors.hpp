#pragma once
// The file descriptors of the store's process, counted as they are: what
// the holds count (one a connection, one a request body's file, kPerReader
// a database reader) on top of a base, the descriptors no hold counts (the
// listening sockets, the event loops', the signal pipe, the database's
// writer). The base is taken from the system (/proc/self/fd) by
// rebase() once all of those exist, before the first connection: from then
// on only held things open or close, so the count follows /proc without
// listing it, which would cost time in proportion to what is open at every
// accept. Of the soft limit (RLIMIT_NOFILE):
//  - a body's file is opened only while kept_from_bodies() would still be
//    left: those are for connections and the database, so a flood of large
//    bodies is refused as busy, naming descriptors, and ordinary requests
//    go on;
//  - a connection is accepted only while kept_for_the_database() would
//    still be left: room for the readers the database may still open, and
//    for its passing files. The readers may hold one per thread that reads
//    at once (the loops and the reading threads), but never
//    more than half of what the base leaves, so that under a low limit
//    connections keep the other half;
//  - a reader is opened only within that share and under the limit;
//    otherwise a read waits, off the loops, for one another read gives back.
// Thread-safe: connections are taken on the event loops, files there too,
// readers where they read, and all are given back wherever their holders
// end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "vadu_local/disk/hold.hpp"

namespace zorv::vadu {

class Descriptors {
  public:
    // The soft limit before and after raise_limit().
    struct Limit {
        std::uint64_t was;
        std::uint64_t now;
    };
    // Raises the soft limit on open descriptors to the hard limit, as
    // servers do: the soft limit is a default for programs that may use
    // select(), which this one does not.
    static Limit raise_limit();

    // A database reader's: its database file and its log (the shared index
    // is one for the process, the writer's).
    static constexpr std::size_t kPerReader = 2;
    // The files SQLite opens for a moment (a checkpoint's, a temporary one).
    static constexpr std::size_t kForPassingFiles = 8;

    // Descriptors counted, given back when the hold goes.
    using Held = Hold<Descriptors>;

    // The soft limit now.
    static std::size_t soft_limit();
    // The descriptors this process has open now, listed.
    static std::size_t open_now();

    // `base`: the descriptors open that no hold counts; `readers_at_most`:
    // the database readers that may be open at once.
    Descriptors(std::size_t limit, std::size_t base, std::size_t readers_at_most = 0);
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;

    // Takes the count anew from `open` (open_now()), and the readers' share
    // with it. Only while nothing opens or closes a descriptor elsewhere.
    void rebase(std::size_t open);

    // A connection's descriptor, already open.
    Held count_connection();
    // Whether a connection may be accepted: kept_for_the_database() would
    // still be left.
    bool room_for_a_connection() const;
    // A descriptor for a body's file, or none when fewer than
    // kept_from_bodies() would be left.
    std::optional<Held> take_for_a_body();
    bool room_for_a_body() const;
    // A reader's kPerReader descriptors, or none when they would pass the
    // limit.
    class ReaderCount {
      private:
        friend Descriptors;
        friend Hold<ReaderCount>;
        explicit ReaderCount(Descriptors& descriptors) : descriptors_(descriptors) {}
        Hold<ReaderCount> hold(std::size_t count) { return Hold<ReaderCount>(this, count); }
        void give_back(std::size_t count) {
            descriptors_.readers_open_.fetch_sub(1);
            descriptors_.give_back(count);
        }
        Descriptors& descriptors_;
    };
    using ReaderHeld = Hold<ReaderCount>;
    std::optional<ReaderHeld> take_for_a_reader();

    std::size_t limit() const { return limit_; }
    std::size_t in_use() const { return in_use_.load(); }
    // An eighth of the limit, from 128 to 1024.
    std::size_t kept_from_bodies() const { return kept_from_bodies_; }
    // What the readers not open yet may take, and kForPassingFiles.
    std::size_t kept_for_the_database() const;
    std::size_t readers_open() const { return readers_open_.load(); }
    // The readers that may be open at once.
    std::size_t readers_at_most() const { return readers_share_.load() / kPerReader; }

  private:
    friend Held;
    friend ReaderCount;
    void give_back(std::size_t count);
    std::optional<Held> take(std::size_t count, std::size_t to_leave);
    void share_for_readers(std::size_t base);

    const std::size_t limit_;
    const std::size_t kept_from_bodies_;
    const std::size_t readers_at_most_;
    std::atomic<std::size_t> readers_share_;  // in descriptors
    std::atomic<std::size_t> in_use_;
    std::atomic<std::size_t> readers_open_{0};
    ReaderCount reader_count_{*this};
};

}  // namespace zorv::vadu
