#include "bench/late_timer.h"

#include <algorithm>

namespace tovarix {
namespace {

constexpr int kGrainWaits = 6;  // the first is left out

Nanos lateBy(Clock::time_point due) {
  return std::max<Nanos>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - due).count());
}

// Waits kGrainWaits times for `every`, each due from the last wake-up, as
// the ticks are.
Nanos measureGrain(Nanos every) {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  std::vector<Nanos> lates;
  auto next = Clock::now();
  for (int i = 0; i < kGrainWaits; ++i) {
    next += std::chrono::nanoseconds(every);
    while (Clock::now() < next) cv.wait_until(lock, next);
    lates.push_back(lateBy(next));
    next = std::max(next, Clock::now());
  }
  return timerGrain(lates);
}

}  // namespace

Nanos timerGrain(const std::vector<Nanos>& lates) {
  if (lates.size() < 2) return 0;
  return *std::min_element(lates.begin() + 1, lates.end());
}

lateTimer::lateTimer(Nanos every) : every_(every), grain_(measureGrain(every)), ticker_([this] { tick(); }) {}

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
