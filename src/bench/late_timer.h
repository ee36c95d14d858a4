#pragma once
// A timer that notes how late it wakes: where replies carry no arrival
// stamp, its lateness is how long a reply may have waited for its reader.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace tovarix {

class lateTimer {
 public:
  /// Starts ticking every `every` on a thread of its own.
  explicit lateTimer(Nanos every);
  /// Stops the ticks (if still running).
  ~lateTimer();
  /// Stops the ticks and returns how late each one woke.
  std::vector<Nanos> stop();

 private:
  void tick();

  const Nanos every_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Nanos> late_;  // written by the ticker, read after it ended
  std::thread ticker_;
};

}  // namespace tovarix
