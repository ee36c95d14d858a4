#include "platform/local_time.h"

#include <chrono>

#include "platform/local_time_os.h"

namespace tovarix {

std::int64_t wallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

localClock localClockAt(std::int64_t utcSeconds) {
  std::tm local{};
  if (!os::toLocal(utcSeconds, local)) return {};
  return {local.tm_hour, local.tm_wday, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::optional<std::int64_t> localDayStart(int year, int month, int day) {
  std::tm want{};
  want.tm_year = year - 1900;
  want.tm_mon = month - 1;
  want.tm_mday = day;
  want.tm_isdst = -1;
  const std::tm asked = want;
  const std::int64_t t = os::fromLocal(want);
  // mktime moves 31 February on to March: that is no calendar day.
  if (t == -1 || want.tm_year != asked.tm_year || want.tm_mon != asked.tm_mon || want.tm_mday != asked.tm_mday)
    return std::nullopt;
  return t;
}

std::string localHourMinute(std::int64_t utcSeconds) {
  std::tm local{};
  if (!os::toLocal(utcSeconds, local)) return "--:--";
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

}  // namespace tovarix
