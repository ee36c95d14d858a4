#include "platform/local_time.h"

#include <ctime>
#include <mutex>

namespace tovarix {

localClock localClockAt(std::int64_t utcSeconds) {
  // localtime_r need not read TZ again; a long-lived process may see it
  // change. tzset replaces the zone's texts: one caller at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  tzset();
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  return {local.tm_hour, local.tm_wday, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace tovarix
