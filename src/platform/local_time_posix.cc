#include "platform/local_time.h"

#include <ctime>
#include <mutex>

namespace tovarix {

namespace {

// localtime_r need not read TZ again; a long-lived process may see it
// change. tzset replaces the zone's texts: one caller at a time.
std::mutex tzMutex;

bool localOf(std::int64_t utcSeconds, std::tm& local) {
  std::lock_guard lock(tzMutex);
  tzset();
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  return localtime_r(&t, &local) != nullptr;
}

}  // namespace

localClock localClockAt(std::int64_t utcSeconds) {
  std::tm local{};
  if (!localOf(utcSeconds, local)) return {};
  return {local.tm_hour, local.tm_wday};
}

std::optional<std::int64_t> localDayStart(int year, int month, int day) {
  std::tm want{};
  want.tm_year = year - 1900;
  want.tm_mon = month - 1;
  want.tm_mday = day;
  want.tm_isdst = -1;
  std::tm asked = want;
  std::time_t t;
  {
    std::lock_guard lock(tzMutex);
    tzset();
    t = std::mktime(&want);
  }
  // mktime moves 31 February on to March: that is no calendar day.
  if (t == static_cast<std::time_t>(-1) || want.tm_year != asked.tm_year || want.tm_mon != asked.tm_mon ||
      want.tm_mday != asked.tm_mday)
    return std::nullopt;
  return static_cast<std::int64_t>(t);
}

std::string localHourMinute(std::int64_t utcSeconds) {
  std::tm local{};
  if (!localOf(utcSeconds, local)) return "--:--";
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

}  // namespace tovarix
