#include "vadu_local/body_pace.hpp"

#include <algorithm>

namespace zorv::vadu {

namespace {

using Seconds = std::chrono::duration<double>;

// Samples closer than this to the one before the last are folded into the
// last: the curve keeps its shape at this step, and a fast body holds a few
// dozen samples, not one per read. Folding moves bytes later, never earlier.
constexpr auto kStep =
    std::chrono::duration_cast<BodyPace::Clock::duration>(BodyPace::kRecent) / 64;

double seconds(BodyPace::Clock::duration duration) {
    return Seconds(duration).count();
}

}  // namespace

BodyPace::BodyPace(Clock::time_point head_at, Clock::duration longest, bool length_known,
                   std::uint64_t came)
    : head_at_(head_at),
      deadline_(head_at + longest),
      length_known_(length_known),
      came_(came),
      samples_{{Clock::duration(0), came}} {}

void BodyPace::read(Clock::duration took, std::uint64_t bytes, bool found_waiting) {
    if (!found_waiting) {
        piling_ = false;
        own_ += took;
    }
    came_ += bytes;
    if (piling_) {
        came_at_room_ = came_;
        return;
    }
    add({own_, came_});
    while (samples_.size() >= 2 && samples_[1].own <= own_ - kRecent) samples_.pop_front();
}

void BodyPace::waited_for_room() {
    waited_for_room_ = true;
    own_at_room_ = own_;
    came_at_room_ = came_;
    piling_ = true;
}

void BodyPace::add(Sample sample) {
    const std::size_t size = samples_.size();
    if (size >= 2 && sample.own - samples_[size - 2].own < kStep)
        samples_.back() = sample;
    else
        samples_.push_back(sample);
}

std::uint64_t BodyPace::came_by(Clock::duration own) const {
    auto after = std::upper_bound(samples_.begin(), samples_.end(), own,
                                  [](Clock::duration own, const Sample& s) { return own < s.own; });
    return after == samples_.begin() ? samples_.front().came : std::prev(after)->came;
}

BodyPace::Recent BodyPace::recent(Clock::duration own) const {
    const Clock::duration since = own - own_at_room_;
    if (since <= kRecent) return {came_ - came_at_room_, since};
    return {came_ - std::max(came_by(own - kRecent), came_at_room_), kRecent};
}

bool BodyPace::gives_way(Clock::time_point at, Clock::duration own, std::uint64_t to_come) const {
    const Clock::duration since = own - own_at_room_;
    if (since < kGrace) return false;
    const std::uint64_t since_room = came_ - came_at_room_;
    if (since_room == 0) return true;
    const double left = seconds(deadline_ - at);
    const double rest = static_cast<double>(to_come);
    // Its pace over its recent own time is under a share of what its rest
    // needs: came / over < rest / left / share.
    const Recent lately = recent(own);
    if (static_cast<double>(lately.came) * left * kStalledShare < rest * seconds(lately.over))
        return true;
    // Its pace since it was given room cannot bring its rest in time.
    return since >= kRecent && static_cast<double>(since_room) * left < rest * seconds(since);
}

BodyPace::Clock::time_point BodyPace::cut_at(Clock::time_point begun, std::uint64_t to_come,
                                             bool pressed) const {
    if (begun >= deadline_) return begun;
    if (came_ == 0) {
        const Clock::duration grace_left = std::max(Clock::duration(0), kGrace - own_);
        return std::min(deadline_, begun + grace_left);
    }
    if (!pressed) return deadline_;
    // While the read waits for its client its own time runs with the clock.
    auto own_at = [&](Clock::time_point at) { return own_ + (at - begun); };
    const Clock::time_point from =
        begun + std::max(Clock::duration(0), own_at_room_ + kGrace - own_);
    if (from >= deadline_) return deadline_;
    if (gives_way(from, own_at(from), to_come)) return from;
    // While the read waits, its recent pace and its pace since it was given
    // room only fall, and so does the time left: once it is to give way, it
    // stays so.
    Clock::time_point keeps = from, gives = deadline_;
    while (gives - keeps > std::chrono::microseconds(100)) {
        const Clock::time_point middle = keeps + (gives - keeps) / 2;
        (gives_way(middle, own_at(middle), to_come) ? gives : keeps) = middle;
    }
    return gives;
}

bool BodyPace::store_to_blame(Clock::time_point now, std::uint64_t to_come) const {
    if (came_ == 0) return false;
    if (!length_known_ && !waited_for_room_) return false;
    const double store = seconds(now - head_at_) - seconds(own_);
    const Clock::duration since = own_ - own_at_room_;
    const std::uint64_t since_room = came_ - came_at_room_;
    // Given room too lately to have shown a pace: whoever took more of its
    // time is to blame.
    if (since_room == 0) return since < kGrace && store >= seconds(own_);
    // All that came since it was given room was waiting for the store.
    if (since == Clock::duration(0)) return true;
    const Recent lately = recent(own_);
    const double pace = std::min(static_cast<double>(since_room) / seconds(since),
                                 static_cast<double>(lately.came) / seconds(lately.over));
    return pace > 0 && static_cast<double>(to_come) / pace <= store;
}

}  // namespace zorv::vadu
