#pragma once
// A timer that notes how late it wakes: where replies carry no arrival
// stamp, its lateness is how long a reply may have waited for its reader.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "platform/fine_timer.h"

namespace tovarix {

/// The timer's own granularity from the lateness of a few waits in a row:
/// the least of them after the first (whose phase against the system's
/// tick is chance). A coarse tick makes every later wait late by about
/// the same amount, on a quiet machine as on a busy one.
Nanos timerGrain(const std::vector<Nanos>& lates);

class lateTimer {
 public:
  /// Asks for the system's finest timer, measures its granularity, then
  /// starts ticking every `every` on a thread of its own.
  explicit lateTimer(Nanos every);
  /// Stops the ticks (if still running).
  ~lateTimer();
  /// Stops the ticks and returns how late each one woke.
  std::vector<Nanos> stop();
  /// How late the timer wakes on a quiet machine, measured at the start.
  Nanos grain() const { return grain_; }

 private:
  void tick();

  const Nanos every_;
  fineTimer fine_;  // before the measuring: it changes what is measured
  const Nanos grain_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Nanos> late_;  // written by the ticker, read after it ended
  std::thread ticker_;
};

}  // namespace tovarix
