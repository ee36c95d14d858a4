#include "report/took.h"

#include <cstdint>

#include "core/text.h"
#include "ui/catalog.h"

namespace tovarix {

std::string fmtElapsed(Nanos d) {
  if (d < 0) d = 0;
  const std::int64_t secs = d / kSecond + (d % kSecond >= kSecond / 2 ? 1 : 0);
  const std::int64_t h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  if (h > 0) return strf("%lldh%lldm%llds", static_cast<long long>(h), static_cast<long long>(m),
                         static_cast<long long>(s));
  if (m > 0) return strf("%lldm%llds", static_cast<long long>(m), static_cast<long long>(s));
  return strf("%llds", static_cast<long long>(s));
}

std::string tookText(std::string_view source, Nanos elapsed) {
  const bool builtin = source == "built-in" || source == "offline";
  return T("took", fmtElapsed(elapsed), builtin ? T("builtin") : std::string(source));
}

}  // namespace tovarix
