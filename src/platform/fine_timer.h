#pragma once
// The resolution of the system's timer while a run measures.

namespace tovarix {

/// While it lives, asks the system to wake timed waits on its finest tick:
/// Windows wakes them on a 15.6 ms tick unless some program asks for better,
/// which would make the run's 2 ms busy timer late on every tick. POSIX
/// timers are fine already; there it does nothing.
class fineTimer {
 public:
  fineTimer();
  ~fineTimer();
  fineTimer(const fineTimer&) = delete;
  fineTimer& operator=(const fineTimer&) = delete;

 private:
  bool granted_ = false;
};

}  // namespace tovarix
