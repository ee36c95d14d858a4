#include "platform/local_time_os.h"

#include <mutex>

namespace tovarix::os {

namespace {
// localtime_r need not read TZ again; a long-lived process may see it change.
std::mutex tzMutex;
}  // namespace

bool toLocal(std::int64_t utcSeconds, std::tm& local) {
  std::lock_guard lock(tzMutex);
  tzset();
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  return localtime_r(&t, &local) != nullptr;
}

std::int64_t fromLocal(std::tm& local) {
  std::lock_guard lock(tzMutex);
  tzset();
  return static_cast<std::int64_t>(std::mktime(&local));
}

}  // namespace tovarix::os
