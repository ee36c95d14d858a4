#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "platform/datagram.h"

namespace tovarix {
namespace {

using namespace std::chrono_literals;

// A silent UDP peer: datagrams sent to it are never answered.
struct silentPeer {
  Result<Datagram> sock = Datagram::bindTo("127.0.0.1:0");
  std::string addr() const {
    auto* sin = static_cast<const unsigned char*>(sock->local().data());
    return "127.0.0.1:" + std::to_string(sin[2] << 8 | sin[3]);
  }
};

TEST(Waits, CancelEndsEveryWaitAtOnce) {
  silentPeer peer;
  struct Case {
    const char* name;
    std::function<ErrKind(const Context&)> wait;
  };
  const Case cases[] = {
      {"recvSome on a dialled socket",
       [&](const Context& ctx) {
         auto fd = sharedDialer().dialUDP(ctx, peer.addr());
         std::uint8_t buf[64];
         auto r = recvSome(ctx, fd->get(), buf, sizeof buf);
         return r ? ErrKind::other : r.error().kind;
       }},
      {"datagram wait",
       [&](const Context& ctx) {
         auto d = Datagram::connectTo(peer.addr());
         auto end = d->waitReadable(ctx, Clock::now() + 30s);
         return end == WaitEnd::canceled ? ErrKind::canceled : ErrKind::other;
       }},
  };
  for (const auto& c : cases) {
    Context ctx = Context::background().withCancel().withDeadline(Clock::now() + 30s);
    const auto start = Clock::now();
    std::thread canceller([ctx] {
      std::this_thread::sleep_for(50ms);
      ctx.cancel();
    });
    EXPECT_EQ(c.wait(ctx), ErrKind::canceled) << c.name;
    canceller.join();
    EXPECT_LT(Clock::now() - start, 2s) << c.name;
  }
}

TEST(Waits, DeadlineEndsAWaitAsTimeout) {
  silentPeer peer;
  Context ctx = Context::background().withDeadline(Clock::now() + 100ms);
  auto fd = sharedDialer().dialUDP(ctx, peer.addr());
  ASSERT_TRUE(fd);
  std::uint8_t buf[64];
  auto r = recvSome(ctx, fd->get(), buf, sizeof buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrKind::timeout);
  EXPECT_EQ(r.error().text, "i/o timeout");
}

// The engine sorts failures by these words, so every system must use them.
TEST(Dial, ClosedPortIsRefusedInThePosixWords) {
  // A port that was just free: bind, note it, close.
  std::string addr;
  {
    silentPeer probe;
    addr = probe.addr();
  }
  Context ctx = Context::background().withDeadline(Clock::now() + 5s);
  auto fd = sharedDialer().dialTCP(ctx, addr);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().fail, FailKind::refused) << fd.error().text;
  EXPECT_EQ(fd.error().step, FailStep::connect) << fd.error().text;
}

}  // namespace
}  // namespace tovarix
