#pragma once
// Wall-clock time for records kept over days: when a run was, and the
// local hour and weekday it fell on. Never for timing (core/clock.h).
#include <cstdint>

namespace tovarix {

/// Now, in seconds since 1970-01-01 UTC.
std::int64_t wallSeconds();

/// The local date, time of day and weekday of a moment.
struct localClock {
  int hour = 0;     // 0-23
  int weekday = 0;  // 0 = Sunday
  int year = 1970, month = 1, day = 1;  // month 1-12, day 1-31
};

/// utcSeconds in the system's time zone as it is set now (TZ read afresh);
/// the defaults when the system cannot convert it.
localClock localClockAt(std::int64_t utcSeconds);

}  // namespace tovarix
