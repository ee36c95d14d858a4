#include "report/busy.h"

#include <algorithm>

#include "bench/stats.h"

namespace tovarix {

namespace {

// The rule: the waits are the stamped replies' own when the run had them
// (and at most a tenth of the answered replies came without a stamp);
// otherwise the run's timer's lateness stands in for what the replies may
// have waited. The machine counts as busy when the 90th percentile of those
// waits is at least kBusyFloor and at least a tenth of the fastest up
// target's cached median, so small waits and loopback-sized medians stay
// quiet.
//
// The timer's lateness is taken beyond its own granularity (the least
// lateness measured when the run starts), and it must also clear the
// timer's quiet jitter, its spread, plus a margin of the larger of
// kTimerMargin and the spread itself. The spread is the quiet 90th
// percentile beyond the granularity, or twice the quiet median beyond it
// when that is less (a machine busy from the start makes a few of the
// quiet waits late, which moves the percentile but hardly the median). The
// quiet figures come from a few dozen waits, so a quiet run's percentile
// of the same timer differs from them by about the spread; a machine that
// keeps the program's threads from running makes them late by a scheduler
// slice (several ms), far beyond either.
constexpr std::int64_t kUnstampedPart = 10;  // at most one reply in this many unstamped
constexpr Nanos kBusyFloor = kMillisecond / 2;
constexpr Nanos kTimerMargin = kMillisecond;
constexpr Nanos kShareOfFastest = 10;  // p90 * this >= the fastest median

// The smallest cached median of any up target; -1 when none has one.
Nanos fastestMedian(const result& res) {
  Nanos best = -1;
  for (const auto& t : res.targets) {
    if (!t->up) continue;
    const Nanos m = median(*t);
    if (m >= 0 && (best < 0 || m < best)) best = m;
  }
  return best;
}

bool useStamps(const busyness& b) {
  const auto answered = static_cast<std::int64_t>(b.waits.size()) + b.unstamped;
  return !b.waits.empty() && b.unstamped * kUnstampedPart <= answered;
}

}  // namespace

busyFinding busyOf(const result& res) {
  busyFinding f;
  f.stamped = useStamps(res.busy);
  std::vector<Nanos> waits = f.stamped ? res.busy.waits : res.busy.timerLate;
  // A timer's lateness counts beyond its own granularity: a coarse system
  // tick (Windows' 15.6 ms) makes every tick late on a quiet machine too.
  if (!f.stamped)
    for (Nanos& w : waits) w = std::max<Nanos>(0, w - res.busy.timerGrain);
  if (waits.empty()) return f;
  f.p90 = quantile(waits, 0.9);
  f.most = *std::max_element(waits.begin(), waits.end());
  Nanos bar = kBusyFloor;
  if (!f.stamped) {
    const busyness& b = res.busy;
    const Nanos spread =
        std::max<Nanos>(0, std::min(b.timerQuietP90 - b.timerGrain, 2 * (b.timerQuietMedian - b.timerGrain)));
    bar = std::max(bar, spread + std::max(kTimerMargin, spread));
  }
  const Nanos fastest = fastestMedian(res);
  f.said = fastest >= 0 && f.p90 >= bar && f.p90 * kShareOfFastest >= fastest;
  return f;
}

}  // namespace tovarix
