#pragma once
// The file descriptors of the store's process, counted as they are taken:
// one a connection, one a request body's file, and those open when the
// service was set up (its listening sockets, its event loops, the
// database's files). Of the soft limit (RLIMIT_NOFILE):
//  - a body's file is opened only while kept_from_bodies() would still be
//    left: those are for connections and the database, so a flood of large
//    bodies is refused as busy, naming descriptors, and ordinary requests,
//    which need none, go on;
//  - a connection is accepted only while kForTheDatabase would still be
//    left, for the database's pooled connections, which open as readers
//    come (each holds its file, its log and its shared index).
// Thread-safe: connections are taken on the event loops, files there too,
// and both are given back wherever their holders end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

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

    static constexpr std::size_t kForTheDatabase = 64;

    // One descriptor counted, given back when it goes.
    class Held {
      public:
        Held() = default;
        Held(Held&& other) noexcept;
        Held& operator=(Held&& other) noexcept;
        ~Held();

      private:
        friend class Descriptors;
        explicit Held(Descriptors* owner) : owner_(owner) {}
        Descriptors* owner_ = nullptr;
    };

    // The soft limit now.
    static std::size_t soft_limit();
    // The descriptors this process has open now.
    static std::size_t open_now();

    // `base`: the descriptors open before any connection or body's file.
    Descriptors(std::size_t limit, std::size_t base);
    Descriptors(const Descriptors&) = delete;
    Descriptors& operator=(const Descriptors&) = delete;

    // A connection's descriptor, already open.
    Held count_connection();
    // Whether a connection may be accepted: kForTheDatabase would be left.
    bool room_for_a_connection() const;
    // A descriptor for a body's file, or none when fewer than
    // kept_from_bodies() would be left.
    std::optional<Held> take_for_a_body();
    bool room_for_a_body() const;

    std::size_t limit() const { return limit_; }
    std::size_t in_use() const { return in_use_.load(); }
    // An eighth of the limit, from 128 to 1024.
    std::size_t kept_from_bodies() const { return kept_from_bodies_; }

  private:
    void give_back() { in_use_.fetch_sub(1); }

    const std::size_t limit_;
    const std::size_t kept_from_bodies_;
    std::atomic<std::size_t> in_use_;
};

}  // namespace zorv::vadu
