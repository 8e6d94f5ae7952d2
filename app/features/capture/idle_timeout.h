#pragma once
// How long a captured connection may stay silent before its job ends.
#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrove {

// A duration of whole seconds and nanoseconds (nanos below 1e9).
struct IdleTimeout {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;
    friend bool operator==(const IdleTimeout&, const IdleTimeout&) = default;

    // As a timer duration; nothing when it is too long to represent (a wait without end).
    std::optional<std::chrono::nanoseconds> as_chrono() const {
        constexpr std::uint64_t kMaxSeconds = static_cast<std::uint64_t>(INT64_MAX / 1000000000) - 1;
        if (seconds > kMaxSeconds) return std::nullopt;
        return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds) * 1000000000 + nanos);
    }
};

}  // namespace kestrove
