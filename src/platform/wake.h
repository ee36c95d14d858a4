#pragma once
// A one-shot wake-up signal that poll() can wait on (eventfd on Linux).
#include "platform/unique_fd.h"

namespace tovarix {

class WakeSignal {
 public:
  WakeSignal();
  /// Makes fd() readable for good; safe from any thread and a signal handler.
  void fire() const;
  /// Makes fd() unreadable again (for signals that are reused).
  void drain() const;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace tovarix
