#pragma once
// Wall-clock time for records kept over days: when a run was, and the
// local hour and weekday it fell on. Never for timing (core/clock.h).
#include <cstdint>

namespace tovarix {

/// Now, in seconds since 1970-01-01 UTC.
std::int64_t wallSeconds();

/// The local time of day and weekday of a moment.
struct localClock {
  int hour = 0;     // 0-23
  int weekday = 0;  // 0 = Sunday
};

/// utcSeconds in the system's time zone as it is set now (TZ read afresh);
/// hour and weekday 0 when the system cannot convert it.
localClock localClockAt(std::int64_t utcSeconds);

}  // namespace tovarix
