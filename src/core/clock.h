#pragma once
// The one clock: monotonic, nanoseconds as int64. Wall time only for file
// names and the settings file.
#include <chrono>
#include <cstdint>

namespace tovarix {

using Clock = std::chrono::steady_clock;
/// A duration in nanoseconds; negative means "no value".
using Nanos = std::int64_t;

inline constexpr Nanos kMillisecond = 1'000'000;
inline constexpr Nanos kSecond = 1'000'000'000;

/// Monotonic now, in nanoseconds since an arbitrary start.
inline Nanos monoNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

inline Clock::time_point afterNs(Nanos d) { return Clock::now() + std::chrono::nanoseconds(d); }

}  // namespace tovarix
