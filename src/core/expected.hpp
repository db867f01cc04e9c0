/*
 * Holds a result or an error in one variant, whose index (0 for the value, 1 for the error) tells
 * which it is. A failing function returns unexpected(e), and the wrapper converts implicitly to
 * the Expected of the return type; a plain value converts directly. Callers test the object first,
 * then read the side that is there.
 */
#pragma once
// A value or an error, shaped like C++23's std::expected so that call sites
// move over unchanged once the project builds as C++23.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorv {

template <class E>
class Unexpected {
  public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

  private:
    E error_;
};

// Decays the argument's type, so the wrapper owns its error even when given a const object or an
// lvalue.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Expected {
  public:
    using value_type = T;
    using error_type = E;

    Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    // The second condition keeps this template from taking an Expected itself, which belongs to
    // the copy and move constructors.
    template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::remove_cvref_t<U>, Expected>)Expected(U&& value)
        : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    // Picks the alternative by index, so T and E may be the same type.
    template <class G>
    Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return checked_value(); }
    const T& value() const& { return const_cast<Expected*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }
    T& operator*() & { return checked_value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(checked_value()); }
    T* operator->() { return &checked_value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return checked_error(); }
    const E& error() const& { return const_cast<Expected*>(this)->checked_error(); }
    E&& error() && { return std::move(checked_error()); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    // With NDEBUG the assert is gone, and std::get throws std::bad_variant_access when an error is
    // held.
    T& checked_value() {
        assert(has_value());
        return std::get<0>(v_);
    }
    E& checked_error() {
        assert(!has_value());
        return std::get<1>(v_);
    }

    std::variant<T, E> v_;
};

// Success without a value.
struct Ok {};

}  // namespace zorv
