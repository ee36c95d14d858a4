#pragma once
// Wall-clock time for records kept over days: when a run was, and the
// local hour and weekday it fell on. Never for timing (core/clock.h).
#include <cstdint>
#include <optional>
#include <string>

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

/// The first second of the local day year-month-day (TZ read afresh), in
/// seconds since 1970 UTC; none for a day that is no calendar day or that
/// the system cannot convert.
std::optional<std::int64_t> localDayStart(int year, int month, int day);

/// "HH:MM" of a moment in local time; "--:--" when it cannot be converted.
std::string localHourMinute(std::int64_t utcSeconds);

}  // namespace tovarix
