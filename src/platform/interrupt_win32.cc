#include <mutex>

#include "platform/interrupt.h"
#include "platform/win32_util.h"

namespace tovarix {
namespace {

// The console runs control handlers on a thread of its own, so the handler
// may cancel the context directly.
std::mutex mu;
const Context* current = nullptr;

BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard lock(mu);
  if (current) current->cancel();
  return TRUE;  // handled: the process lives on
}

}  // namespace

struct InterruptGuard::State {
  Context ctx;
};

InterruptGuard::InterruptGuard(Context ctx) : s_(std::make_unique<State>()) {
  s_->ctx = std::move(ctx);
  {
    std::lock_guard lock(mu);
    current = &s_->ctx;
  }
  SetConsoleCtrlHandler(onControl, TRUE);
}

InterruptGuard::~InterruptGuard() {
  SetConsoleCtrlHandler(onControl, FALSE);
  std::lock_guard lock(mu);
  current = nullptr;
}

}  // namespace tovarix
