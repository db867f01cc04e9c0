/*
 * Keeps a running count of the process's descriptors and decides from it who may take more. The
 * count starts from a base, rises with each hold and falls when a hold ends. Bodies and readers
 * test the limit and add to the count in one atomic step; connections are tested by
 * room_for_a_connection() and counted afterwards. The readers' share is worked out from the base,
 * so rebase() sets both together.
 */
#include "vadu_local/disk/descriptors.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace zorv::vadu {

// An unlimited or unreadable limit becomes 1,048,576, a finite number the sums and the eighth kept
// from bodies can work with.
std::size_t Descriptors::soft_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::size_t{1} << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// Gives 0 when the folder can't be listed, the same as for nothing open.
std::size_t Descriptors::open_now() {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count > 0 ? count - 1 : 0;  // the listing's own left out
}

// Both numbers are equal when nothing was changed, and both 0 when the limit couldn't be read.
// Raising the soft limit up to the hard one needs no privilege.
Descriptors::Limit Descriptors::raise_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {0, 0};
    const Limit before{limit.rlim_cur, limit.rlim_cur};
    if (limit.rlim_cur >= limit.rlim_max) return before;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return before;
    return {before.was, limit.rlim_cur};
}

// A limit of 4096 keeps 512 from bodies; 512 would give 64 and is lifted to 128, and 65536 would
// give 8192 and is cut to 1024.
Descriptors::Descriptors(std::size_t limit, std::size_t base, std::size_t readers_at_most)
    : limit_(limit),
      kept_from_bodies_(std::clamp<std::size_t>(limit / 8, 128, 1024)),
      readers_at_most_(readers_at_most),
      in_use_(base) {
    share_for_readers(base);
}

// With a limit of 1024, a base of 24 and 16 readers, the share is min(32, 500) = 32 descriptors.
// With a limit of 64 it is min(32, 20) = 20, so 10 readers.
void Descriptors::share_for_readers(std::size_t base) {
    const std::size_t left = limit_ > base ? limit_ - base : 0;
    readers_share_.store(std::min(kPerReader * readers_at_most_, left / 2));
}

void Descriptors::rebase(std::size_t open) {
    // What the holds count is open, so part of `open`: given back later, it
    // leaves the count as it should.
    in_use_.store(open);
    // Open readers are taken out of the base, or their own descriptors would shrink the share they
    // belong to.
    share_for_readers(open - std::min(open, kPerReader * readers_open_.load()));
}

void Descriptors::give_back(std::size_t count) {
    in_use_.fetch_sub(count);
}

// A failed exchange reloads in_use, so the limit is tested again against the newest count before
// each try.
std::optional<Descriptors::Held> Descriptors::take(std::size_t count, std::size_t to_leave) {
    std::size_t in_use = in_use_.load();
    do {
        if (in_use + count + to_leave > limit_) return std::nullopt;
    } while (!in_use_.compare_exchange_weak(in_use, in_use + count));
    return Held(this, count);
}

// Counts without a test, because the descriptor is already open and has to show in the count.
Descriptors::Held Descriptors::count_connection() {
    in_use_.fetch_add(1);
    return Held(this, 1);
}

// With a share of 32 and 5 readers open, 22 + 8 = 30 are kept. The comparison guards the unsigned
// subtraction when rebase() has cut the share below what is open.
std::size_t Descriptors::kept_for_the_database() const {
    const std::size_t share = readers_share_.load();
    const std::size_t open = kPerReader * readers_open_.load();
    return (share > open ? share - open : 0) + kForPassingFiles;
}

bool Descriptors::room_for_a_connection() const {
    return in_use_.load() + 1 + kept_for_the_database() <= limit_;
}

// Only a look: the answer may be out of date at once, and take_for_a_body() is what decides.
bool Descriptors::room_for_a_body() const {
    return in_use_.load() + 1 + kept_from_bodies_ <= limit_;
}

std::optional<Descriptors::Held> Descriptors::take_for_a_body() {
    return take(1, kept_from_bodies_);
}

std::optional<Descriptors::ReaderHeld> Descriptors::take_for_a_reader() {
    // A place among the readers first, then the descriptors.
    std::size_t open = readers_open_.load();
    do {
        // With a share of 20, the tenth reader makes exactly 20 and gets in; the eleventh would
        // make 22 and doesn't.
        if (kPerReader * (open + 1) > readers_share_.load()) return std::nullopt;
    } while (!readers_open_.compare_exchange_weak(open, open + 1));
    std::size_t in_use = in_use_.load();
    do {
        if (in_use + kPerReader > limit_) {
            // The place taken above has to go back, or each refusal would use up one reader for
            // good.
            readers_open_.fetch_sub(1);
            return std::nullopt;
        }
    } while (!in_use_.compare_exchange_weak(in_use, in_use + kPerReader));
    // Held through reader_count_, whose give_back() lowers both the readers and the descriptors; a
    // plain Held would lower only the latter.
    return reader_count_.hold(kPerReader);
}

}  // namespace zorv::vadu
