#include "platform/local_time.h"

#include <chrono>

namespace tovarix {

std::int64_t wallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tovarix
