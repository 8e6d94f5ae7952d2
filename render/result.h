/*
 * Carries success or failure through return values, so no exception is needed to report an error.
 * A failing function returns an Unexpected around its error, which converts to the Result type
 * that the function declares. Callers test a Result first, then read either the value or the
 * error; reading the value of a failed Result aborts the process. KESTROVE_TRY does this test
 * inline and passes the error on as a new Unexpected, so the enclosing function may return a
 * Result with another value type.
 */
#pragma once
// A small Result<T, E>: a value or an error. The interface follows std::expected
// (C++23) so it can be swapped for it once the toolchain has it.
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace kestrove {

// Marks its content as an error, so that Result can tell it from a value even when both have the
// same type.
template <class E>
class Unexpected {
public:
    constexpr explicit Unexpected(E error) : error_(std::move(error)) {}
    constexpr const E& error() const& { return error_; }
    constexpr E& error() & { return error_; }
    constexpr E&& error() && { return std::move(error_); }

private:
    E error_;
};

// Lets KESTROVE_TRY wrap an error without naming its type. E is deduced as a plain type, so the
// wrapper owns the error rather than referring to it.
template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // Implicit, so a function can simply return its value. The alternative is picked by index, not
    // by type, which keeps T and E apart when they are the same.
    template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&>, int> = 0>
    constexpr Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
    constexpr Result(const Unexpected<G>& u) : state_(std::in_place_index<1>, u.error()) {}
    template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
    constexpr Result(Unexpected<G>&& u) : state_(std::in_place_index<1>, std::move(u).error()) {}

    constexpr bool has_value() const { return state_.index() == 0; }
    constexpr explicit operator bool() const { return has_value(); }

    constexpr T& value() & { return check(), std::get<0>(state_); }
    constexpr const T& value() const& { return check(), std::get<0>(state_); }
    constexpr T&& value() && { return check(), std::move(std::get<0>(state_)); }
    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(*this).value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    constexpr E& error() & { return std::get<1>(state_); }
    constexpr const E& error() const& { return std::get<1>(state_); }
    constexpr E&& error() && { return std::move(std::get<1>(state_)); }

    // Returns a copy of the value and does not abort on an error; the fallback is converted to T
    // only in that case.
    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    constexpr void check() const {
        if (!has_value()) std::abort();  // reading the value of an error is a broken invariant
    }
    std::variant<T, E> state_;
};

// Void cannot be a variant alternative, so only the error is stored. An empty optional means
// success, which is why `return {};` reports success.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr Result() = default;
    template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
    constexpr Result(const Unexpected<G>& u) : error_(std::in_place, u.error()) {}
    template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
    constexpr Result(Unexpected<G>&& u) : error_(std::in_place, std::move(u).error()) {}

    constexpr bool has_value() const { return !error_.has_value(); }
    constexpr explicit operator bool() const { return has_value(); }
    // Yields nothing but must exist, because KESTROVE_TRY calls value() on every Result it
    // unwraps.
    constexpr void value() const {
        if (error_) std::abort();
    }

    constexpr E& error() & { return *error_; }
    constexpr const E& error() const& { return *error_; }
    constexpr E&& error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

}  // namespace kestrove

// Early return of the error; yields the value otherwise (GNU statement expression).
#define KESTROVE_TRY(expr)                                                       \
    ({                                                                           \
        auto&& kestrove_try_result_ = (expr);                                    \
        if (!kestrove_try_result_)                                               \
            return ::kestrove::Unexpected(std::move(kestrove_try_result_).error()); \
        std::move(kestrove_try_result_).value();                                 \
    })
