#include "platform/local_time.h"

#include <ctime>

namespace tovarix {

localClock localClockAt(std::int64_t utcSeconds) {
  _tzset();
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::tm local{};
  if (localtime_s(&local, &t) != 0) return {};
  return {local.tm_hour, local.tm_wday};
}

}  // namespace tovarix
