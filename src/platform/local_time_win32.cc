#include "platform/local_time_os.h"

#include <mutex>

namespace tovarix::os {

namespace {
// TZ read afresh, as on POSIX.
std::mutex tzMutex;
}  // namespace

bool toLocal(std::int64_t utcSeconds, std::tm& local) {
  std::lock_guard lock(tzMutex);
  _tzset();
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  return localtime_s(&local, &t) == 0;
}

std::int64_t fromLocal(std::tm& local) {
  std::lock_guard lock(tzMutex);
  _tzset();
  return static_cast<std::int64_t>(std::mktime(&local));
}

}  // namespace tovarix::os
