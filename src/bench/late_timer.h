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

/// How late a timer wakes on a quiet machine.
struct quietLateness {
  Nanos least = 0;   ///< its granularity: a coarse tick makes every wait late by about this
  Nanos median = 0;  ///< the quiet jitter on top of it, by a measure a few busy waits leave alone
  Nanos p90 = 0;     ///< and by its 90th percentile
};

/// The quiet lateness of a few dozen waits in a row, leaving out the first
/// (whose phase against the system's tick is chance); zeros with fewer
/// than two waits.
quietLateness quietOf(const std::vector<Nanos>& lates);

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
  quietLateness quiet() const { return quiet_; }

 private:
  void tick();

  const Nanos every_;
  fineTimer fine_;  // before the measuring: it changes what is measured
  const quietLateness quiet_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Nanos> late_;  // written by the ticker, read after it ended
  std::thread ticker_;
};

}  // namespace tovarix
