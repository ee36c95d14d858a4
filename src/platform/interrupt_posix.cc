#include <poll.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/interrupt.h"
#include "platform/wake.h"

namespace tovarix {
namespace {

// The handler may only do async-signal-safe things: it fires an eventfd that
// a watcher thread turns into a cancel.
std::atomic<const WakeSignal*> gSignalled{nullptr};

void onInterrupt(int) {
  if (auto* w = gSignalled.load()) w->fire();
}

}  // namespace

struct InterruptGuard::State {
  Context ctx;
  WakeSignal signalled;
  WakeSignal stop;
  struct sigaction old {};
  std::thread watcher;
};

InterruptGuard::InterruptGuard(Context ctx) : s_(std::make_unique<State>()) {
  s_->ctx = std::move(ctx);
  gSignalled.store(&s_->signalled);
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &s_->old);
  State* s = s_.get();
  s_->watcher = std::thread([s] {
    pollfd fds[2] = {{s->signalled.fd(), POLLIN, 0}, {s->stop.fd(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    if (fds[0].revents & POLLIN) s->ctx.cancel();
  });
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &s_->old, nullptr);
  gSignalled.store(nullptr);
  s_->stop.fire();
  s_->watcher.join();
}

}  // namespace tovarix
