#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace tovarix {
namespace {

bool cancelledWithin(const Context& ctx, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ctx.cancelled() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ctx.cancelled();
}

TEST(InterruptGuard, InterruptsCancelTheRunAndDoNotEndTheProcess) {
  const Context run = Context::background().withCancel();
  {
    InterruptGuard guard(run);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGINT), 0);  // a second Ctrl-C is harmless too
    EXPECT_TRUE(cancelledWithin(run, std::chrono::seconds(2)));
  }
  // An interrupt of the finished run does not reach the next one.
  const Context next = Context::background().withCancel();
  InterruptGuard guard(next);
  EXPECT_FALSE(cancelledWithin(next, std::chrono::milliseconds(50)));
}

TEST(InterruptGuard, RestoresThePreviousHandling) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGINT, &ignore, &before), 0);
  { InterruptGuard guard(Context::background().withCancel()); }
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGINT, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace tovarix
