#include "platform/fine_timer.h"
#include "platform/win32_util.h"

#include <timeapi.h>

namespace tovarix {
namespace {
constexpr UINT kPeriodMs = 1;
}  // namespace

// Per process since Windows 10 2004; released again so that the machine's
// timer is not held fine after the run.
fineTimer::fineTimer() : granted_(timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR) {}

fineTimer::~fineTimer() {
  if (granted_) timeEndPeriod(kPeriodMs);
}

}  // namespace tovarix
