#include "vadu_local/body_pace.hpp"

#include <algorithm>

namespace zorv::vadu {

namespace {

using Seconds = std::chrono::duration<double>;

// Samples closer than this to the one before the last are folded into the
// last: the curve keeps its shape at this step, and a fast body holds a few
// dozen samples, not one per read.
constexpr auto kStep = std::chrono::duration_cast<BodyPace::Clock::duration>(BodyPace::kGrace) / 64;

}  // namespace

BodyPace::BodyPace(Clock::time_point head_at, Clock::duration longest, bool length_known,
                   std::uint64_t came)
    : head_at_(head_at),
      deadline_(head_at + longest),
      length_known_(length_known),
      came_(came),
      granted_at_(head_at),
      samples_{{head_at, came}} {}

void BodyPace::read(Clock::time_point begun, Clock::duration took, std::uint64_t bytes,
                    bool found_waiting) {
    (found_waiting ? store_waits_ : own_time_) += took;
    if (!found_waiting) {
        // The socket was empty as it began: nothing came since the last sample.
        piling_ = false;
        add({begun, came_});
    }
    came_ += bytes;
    const Sample end{begun + took, came_};
    if (piling_ && pile_sampled_) {
        samples_.back() = end;
    } else {
        add(end);
        pile_sampled_ = piling_;
    }
    while (samples_.size() >= 2 && samples_[1].at <= samples_.back().at - kGrace)
        samples_.pop_front();
}

void BodyPace::waited_for_room(Clock::time_point asked, Clock::time_point ended) {
    store_waits_ += ended - asked;
    room_waits_ += ended - asked;
    granted_at_ = ended;
    piling_ = true;
    pile_sampled_ = false;
}

void BodyPace::add(Sample sample) {
    const std::size_t size = samples_.size();
    if (size >= 2 && sample.at - samples_[size - 2].at < kStep)
        samples_.back() = sample;
    else
        samples_.push_back(sample);
}

std::uint64_t BodyPace::came_by(Clock::time_point at) const {
    if (at <= samples_.front().at) return samples_.front().came;
    if (at >= samples_.back().at) return samples_.back().came;
    auto after = std::upper_bound(samples_.begin(), samples_.end(), at,
                                  [](Clock::time_point at, const Sample& s) { return at < s.at; });
    const Sample& before = *std::prev(after);
    // Between two samples, what came is spread evenly over the time between.
    const double part = Seconds(at - before.at) / Seconds(after->at - before.at);
    return before.came +
           static_cast<std::uint64_t>(part * static_cast<double>(after->came - before.came));
}

bool BodyPace::cannot_come(Clock::time_point at, std::uint64_t to_come) const {
    const double left = Seconds(deadline_ - at).count();
    return static_cast<double>(recent(at)) * left <
           static_cast<double>(to_come) * Seconds(kGrace).count();
}

BodyPace::Clock::time_point BodyPace::cut_at(Clock::time_point begun, std::uint64_t to_come,
                                             bool pressed) const {
    if (begun >= deadline_) return begun;
    if (came_ == 0) {
        const Clock::duration grace_left = std::max(Clock::duration(0), kGrace - own_time_);
        return std::min(deadline_, begun + grace_left);
    }
    if (!pressed) return deadline_;
    const Clock::time_point from = std::max({begun, head_at_ + kGrace, granted_at_ + kResume});
    if (from >= deadline_) return deadline_;
    if (cannot_come(from, to_come)) return from;
    // While the read waits, what came over the last kGrace only shrinks, and
    // so does the time left: once the rest cannot come, it never can again.
    Clock::time_point can = from, cannot = deadline_;
    while (cannot - can > std::chrono::microseconds(100)) {
        const Clock::time_point middle = can + (cannot - can) / 2;
        (cannot_come(middle, to_come) ? cannot : can) = middle;
    }
    return cannot;
}

bool BodyPace::store_to_blame(Clock::time_point now, std::uint64_t to_come) const {
    if (came_ == 0) return false;
    if (!length_known_ && room_waits_ == Clock::duration(0)) return false;
    const std::uint64_t lately = recent(now);
    if (lately == 0) return false;
    const double rest =
        static_cast<double>(to_come) * Seconds(kGrace).count() / static_cast<double>(lately);
    return rest <= Seconds(store_waits_).count();
}

}  // namespace zorv::vadu
