#include "platform/net.h"
#include "platform/net_error.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace tovarix {
namespace {
constexpr int kPollCapMs = 60'000;
}  // namespace

Error osError(std::string_view op, int err) {
  Error e = Err(std::string(op) + ": " + osText(err));
  e.fail = failOf(err);
  return e;
}

Error dialError(Error e) { return atStep(std::move(e), FailStep::connect); }

Error contextError(const Context& ctx) {
  if (ctx.cancelled()) return Err("operation was canceled", ErrKind::canceled);
  return Err("i/o timeout", ErrKind::timeout);
}

// One clock read, since this runs inside every timed round trip.
int waitBudgetMs(const Context& ctx) {
  if (!ctx.hasDeadline()) return kPollCapMs;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(ctx.deadline() - Clock::now()).count();
  if (left <= 0) return -1;
  return static_cast<int>(std::min<std::int64_t>((left + kMillisecond - 1) / kMillisecond, kPollCapMs));
}

}  // namespace tovarix
