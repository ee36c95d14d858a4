#include "report/fail_text.h"

#include "ui/catalog.h"

namespace tovarix {

std::string failText(FailStep step, FailKind kind, const std::string& detail) {
  if (step == FailStep::none) return "";
  std::string out = T("fs_" + std::string(failStepId(step))) + ": ";
  if (kind == FailKind::httpStatus) return out + T("fk_http_status", detail);
  if (kind == FailKind::none) kind = FailKind::other;
  out += T("fk_" + std::string(failKindId(kind)));
  if (!detail.empty()) out += " (" + detail + ")";
  return out;
}

}  // namespace tovarix
