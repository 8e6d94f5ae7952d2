#pragma once
// Saturating arithmetic for sizes that come from input: a value that would wrap sticks at the
// type's maximum instead, so it fails the next limit test rather than turning small.
#include <cstdint>
#include <limits>

namespace kestrove::render {

template <class T>
constexpr T saturating_add(T a, T b) {
    T r = 0;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<T>::max() : r;
}
template <class T>
constexpr T saturating_mul(T a, T b) {
    T r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<T>::max() : r;
}

constexpr std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) { return saturating_add(a, b); }
constexpr std::uint32_t sat_mul(std::uint32_t a, std::uint32_t b) { return saturating_mul(a, b); }
constexpr std::uint32_t sat_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

constexpr std::uint64_t sat_add64(std::uint64_t a, std::uint64_t b) { return saturating_add(a, b); }
constexpr std::uint64_t sat_mul64(std::uint64_t a, std::uint64_t b) { return saturating_mul(a, b); }

// A 64-bit value narrowed to 32 bits, saturating.
constexpr std::uint32_t sat_narrow(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

}  // namespace kestrove::render
