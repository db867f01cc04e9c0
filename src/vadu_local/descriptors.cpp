/*
 * Counts descriptors in use against a limit fixed at construction, and reads or raises the
 * process's own limit. Each unit counted belongs to a Held, whose end gives it back to the one
 * atomic count, so the Descriptors must outlive it. Bodies are refused before the limit is
 * reached, which leaves a share for other uses.
 */
#include "vadu_local/descriptors.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace zorv::vadu {

std::size_t Descriptors::soft_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::size_t{1} << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t Descriptors::open_now() {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    // A listing that could not be opened counted nothing, and must not wrap below zero.
    return count > 0 ? count - 1 : 0;  // the listing's own left out
}

Descriptors::Limit Descriptors::raise_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {0, 0};
    const Limit before{limit.rlim_cur, limit.rlim_cur};
    if (limit.rlim_cur >= limit.rlim_max) return before;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return before;
    return {before.was, limit.rlim_cur};
}

Descriptors::Held::Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

Descriptors::Held& Descriptors::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        if (owner_) owner_->give_back();
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

Descriptors::Held::~Held() {
    if (owner_) owner_->give_back();
}

// An eighth of the limit, held within 128 and 1024, is kept from bodies: a limit of 1024 keeps
// 128, so they are refused from 896 in use.
Descriptors::Descriptors(std::size_t limit, std::size_t base)
    : limit_(limit),
      kept_from_bodies_(std::clamp<std::size_t>(limit / 8, 128, 1024)),
      in_use_(base) {}

Descriptors::Held Descriptors::count_connection() {
    in_use_.fetch_add(1);
    return Held(this);
}

bool Descriptors::room_for_a_connection() const {
    return in_use_.load() + kForTheDatabase < limit_;
}

bool Descriptors::room_for_a_body() const {
    return in_use_.load() + kept_from_bodies_ < limit_;
}

std::optional<Descriptors::Held> Descriptors::take_for_a_body() {
    // A failed exchange reloads in_use, so the room is checked again and two threads cannot both
    // take the last place.
    std::size_t in_use = in_use_.load();
    do {
        if (in_use + kept_from_bodies_ >= limit_) return std::nullopt;
    } while (!in_use_.compare_exchange_weak(in_use, in_use + 1));
    return Held(this);
}

}  // namespace zorv::vadu
