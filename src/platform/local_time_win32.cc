#include "platform/local_time.h"

#include <ctime>
#include <mutex>

namespace tovarix {

localClock localClockAt(std::int64_t utcSeconds) {
  // TZ read afresh, as on POSIX; _tzset replaces the zone's texts: one caller at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  _tzset();
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::tm local{};
  if (localtime_s(&local, &t) != 0) return {};
  return {local.tm_hour, local.tm_wday, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace tovarix
