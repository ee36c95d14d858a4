/*
 * Cancel signals form a tree linked downwards by weak pointers, so a parent never keeps a finished
 * child alive. A cancel sets the flag, drops the links, fires the wake descriptor and then goes
 * down to the children, never up. Copies and deadline variants share one CancelState, while each
 * handle has its own deadline, which withDeadline can only bring nearer.
 */
#include "core/context.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/wake.h"

namespace tovarix {

class CancelState {
 public:
  void cancel() {
    // Children are gathered as owners under the lock but cancelled after its release, so this lock
    // isn't held on the way down and each child lives until its turn.
    std::vector<std::shared_ptr<CancelState>> kids;
    {
      std::lock_guard lock(mu_);
      if (cancelled_.exchange(true)) return;
      for (auto& w : children_)
        if (auto c = w.lock()) kids.push_back(std::move(c));
      children_.clear();
    }
    wake_.fire();
    for (auto& c : kids) c->cancel();
  }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  int fd() const { return wake_.fd(); }

  /// Links a child; returns false (child must cancel itself) when already cancelled.
  bool adopt(const std::shared_ptr<CancelState>& child) {
    // The same lock as in cancel: either the child is listed before cancel collects the list, or
    // the flag is already seen here.
    std::lock_guard lock(mu_);
    if (cancelled_) return false;
    std::erase_if(children_, [](const auto& w) { return w.expired(); });
    children_.push_back(child);
    return true;
  }

 private:
  std::mutex mu_;
  std::atomic<bool> cancelled_{false};
  std::vector<std::weak_ptr<CancelState>> children_;
  WakeSignal wake_;
};

Context Context::background() {
  Context c;
  c.state_ = std::make_shared<CancelState>();
  return c;
}

Context Context::withCancel() const {
  Context c = *this;
  c.state_ = std::make_shared<CancelState>();
  if (state_ && !state_->adopt(c.state_)) c.state_->cancel();
  return c;
}

Context Context::withDeadline(Clock::time_point d) const {
  Context c = *this;
  if (!c.state_) c.state_ = std::make_shared<CancelState>();
  c.deadline_ = std::min(deadline_, d);
  return c;
}

void Context::cancel() const {
  if (state_) state_->cancel();
}

bool Context::cancelled() const { return state_ && state_->cancelled(); }

bool Context::done() const { return cancelled() || Clock::now() >= deadline_; }

int Context::remainingMs(int cap) const {
  if (!hasDeadline()) return cap;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  // Round up so a wait never wakes just before the deadline and spins.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline_ - Clock::now()).count();
  // With 4,300,000 ns to go, left is 4 and becomes 5.
  if (ns > left * 1'000'000) ++left;
  return static_cast<int>(std::clamp<long long>(left, 0, cap));
}

int Context::wakeFd() const { return state_ ? state_->fd() : -1; }

}  // namespace tovarix
