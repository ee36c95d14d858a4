#include "bench/errors.h"

#include "core/text.h"

namespace tovarix {
namespace {

constexpr std::size_t kErrTextCap = 40;

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

std::string errText(const std::optional<Error>& err) {
  if (!err) return "";
  const std::string& s = err->text;
  if (err->kind == ErrKind::timeout) return "timeout";
  if (has(s, "refused")) return "refused";
  if (has(s, "reset")) return "reset";
  if (has(s, "certificate") || has(s, "x509") || has(s, "tls:")) return "tls";
  if (has(s, "unreachable") || has(s, "no route")) return "unreachable";
  if (auto at = s.find("HTTP "); at != std::string::npos) return std::string(trimSpace(std::string_view(s).substr(at)));
  return s.substr(0, kErrTextCap);
}

void noteFailure(target& t, const std::optional<Error>& err) {
  t.err = errText(err);
  t.errStep = err ? err->step : FailStep::none;
  t.errKind = err ? err->fail : FailKind::none;
  t.errDetail = err ? err->detail : std::string();
}

}  // namespace tovarix
