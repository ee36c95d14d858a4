#pragma once
// Ctrl-C during a run: cancels the run's context instead of ending the process.
#include <memory>

#include "core/context.h"

namespace tovarix {

/// While alive, every interrupt (SIGINT) cancels ctx; further interrupts do
/// not end the process. The previous handling comes back on destruction.
class InterruptGuard {
 public:
  explicit InterruptGuard(Context ctx);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tovarix
