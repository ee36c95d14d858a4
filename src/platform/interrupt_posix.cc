#include <poll.h>
#include <signal.h>

#include <thread>

#include "platform/interrupt.h"
#include "platform/wake.h"

namespace tovarix {
namespace {

// The handler may only do async-signal-safe things: it fires an eventfd that
// a watcher thread turns into a cancel. The eventfd lives for the whole
// process, so a late interrupt never writes to a closed descriptor.
const WakeSignal& signalled() {
  static const WakeSignal* w = new WakeSignal;
  return *w;
}

void onInterrupt(int) { signalled().fire(); }

}  // namespace

struct InterruptGuard::State {
  Context ctx;
  WakeSignal stop;
  struct sigaction old {};
  std::thread watcher;
};

InterruptGuard::InterruptGuard(Context ctx) : s_(std::make_unique<State>()) {
  s_->ctx = std::move(ctx);
  signalled().drain();  // an interrupt of an earlier run must not cancel this one
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &s_->old);
  State* s = s_.get();
  s_->watcher = std::thread([s] {
    pollfd fds[2] = {{signalled().fd(), POLLIN, 0}, {s->stop.fd(), POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    if (fds[0].revents & POLLIN) s->ctx.cancel();
  });
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &s_->old, nullptr);
  s_->stop.fire();
  s_->watcher.join();
}

}  // namespace tovarix
