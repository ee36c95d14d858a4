#include "bench/late_timer.h"

namespace tovarix {

lateTimer::lateTimer(Nanos every) : every_(every), ticker_([this] { tick(); }) {}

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
    late_.push_back(std::max<Nanos>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - next).count()));
    // After a long stall the next tick is due from now, not in the past.
    next = std::max(next, Clock::now());
  }
}

}  // namespace tovarix
