#pragma once
// The footer both printed reports end with: run time and list source.
#include <string>
#include <string_view>

#include "core/clock.h"

namespace tovarix {

/// d rounded to whole seconds (halves away from zero) as 0s, 42s, 1m5s, 1h0m3s.
std::string fmtElapsed(Nanos d);

/// T("took") with the elapsed time and the list source; the built-in and
/// offline sources are named by T("builtin").
std::string tookText(std::string_view source, Nanos elapsed);

}  // namespace tovarix
