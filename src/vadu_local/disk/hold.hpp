#pragma once
// What a holder took from a bounded owner (a share of memory, a count of
// descriptors), given back to the owner when the hold goes: moved, it goes
// with its new holder; empty, it gives nothing back. Only the owner makes
// one, through its own rules for taking; the owner calls give_back(amount)
// from whichever thread the hold ends on, so that must be safe there, and
// the owner outlives every hold it made.

#include <cstddef>
#include <utility>

namespace zorv::vadu {

template <class Owner>
class Hold {
  public:
    Hold() = default;
    Hold(Hold&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), amount_(std::exchange(other.amount_, 0)) {}
    Hold& operator=(Hold&& other) noexcept {
        if (this != &other) {
            release();
            owner_ = std::exchange(other.owner_, nullptr);
            amount_ = std::exchange(other.amount_, 0);
        }
        return *this;
    }
    ~Hold() { release(); }

    std::size_t amount() const { return amount_; }
    explicit operator bool() const { return owner_ != nullptr; }
    // Gives it back now.
    void release() {
        if (Owner* owner = std::exchange(owner_, nullptr))
            owner->give_back(std::exchange(amount_, 0));
    }

  private:
    friend Owner;
    Hold(Owner* owner, std::size_t amount) : owner_(owner), amount_(amount) {}

    Owner* owner_ = nullptr;
    std::size_t amount_ = 0;
};

}  // namespace zorv::vadu
