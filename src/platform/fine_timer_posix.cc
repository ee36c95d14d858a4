#include "platform/fine_timer.h"

namespace tovarix {

fineTimer::fineTimer() = default;
fineTimer::~fineTimer() = default;

}  // namespace tovarix
