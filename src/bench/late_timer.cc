#include "bench/late_timer.h"

#include <algorithm>

#include "bench/stats.h"

namespace tovarix {
namespace {

// Enough waits for a 90th percentile of the quiet jitter (the first is left
// out); at the 2 ms tick this costs well under a tenth of a second.
constexpr int kQuietWaits = 32;

Nanos lateBy(Clock::time_point due) {
  return std::max<Nanos>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due).count());
}

// Waits kQuietWaits times for `every`, each due from the last wake-up, as
// the ticks are.
quietLateness measureQuiet(Nanos every) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  std::vector<Nanos> lates;
  auto next = Clock::now();
  for (int i = 0; i < kQuietWaits; ++i) {
    next += std::chrono::nanoseconds(every);
    while (Clock::now() < next) cv.wait_until(lock, next);
    lates.push_back(lateBy(next));
    next = std::max(next, Clock::now());
  }
  return quietOf(lates);
}

}  // namespace

quietLateness quietOf(const std::vector<Nanos>& lates) {
  if (lates.size() < 2) return {};
  const std::vector<Nanos> counted(lates.begin() + 1, lates.end());
  return {*std::min_element(counted.begin(), counted.end()), quantile(counted, 0.5), quantile(counted, 0.9)};
}

lateTimer::lateTimer(Nanos every) : every_(every), quiet_(measureQuiet(every)), ticker_([this] { tick(); }) {}

lateTimer::~lateTimer() { (void)stop(); }

std::vector<Nanos> lateTimer::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
  return std::move(late_);
}

void lateTimer::tick() {
  std::unique_lock lock(mu_);
  auto next = Clock::now();
  for (;;) {
    next += std::chrono::nanoseconds(every_);
    if (cv_.wait_until(lock, next, [this] { return stopping_; })) return;
    late_.push_back(lateBy(next));
    // After a long stall the next tick is due from now, not in the past.
    next = std::max(next, Clock::now());
  }
}

}  // namespace tovarix
