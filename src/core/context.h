#pragma once
// Cancellation and deadlines. A Context is a cheap handle: a deadline plus a
// shared cancel signal that wakes every waiter at once through a descriptor.
#include <memory>

#include "core/clock.h"

namespace tovarix {

class CancelState;

class Context {
 public:
  /// A context that is never cancelled and has no deadline.
  static Context background();

  /// Child with its own cancel signal; cancelling the parent cancels it too.
  Context withCancel() const;
  /// Same cancel signal, deadline = min(current, d).
  Context withDeadline(Clock::time_point d) const;
  Context withTimeout(Nanos ns) const { return withDeadline(afterNs(ns)); }

  /// Cancels this context and all children made from it with withCancel.
  void cancel() const;
  /// True once cancel() was called on this context or an ancestor.
  bool cancelled() const;
  /// True once cancelled or past the deadline.
  bool done() const;
  bool hasDeadline() const { return deadline_ != Clock::time_point::max(); }
  Clock::time_point deadline() const { return deadline_; }
  /// Milliseconds until the deadline, clamped to [0, cap]; cap when there is none.
  int remainingMs(int cap = 1 << 30) const;
  /// A descriptor that becomes readable once the context is cancelled; poll it
  /// beside the socket. Valid as long as this Context (or a copy) lives.
  int wakeFd() const;

 private:
  std::shared_ptr<CancelState> state_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace tovarix
