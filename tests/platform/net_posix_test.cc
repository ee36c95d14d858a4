#include "platform/net.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/datagram.h"

namespace tovarix {
namespace {

using namespace std::chrono_literals;

// A port's "unreachable" answer reaches a connected UDP socket as an error
// in the engine's words. Windows reports it too (as a reset, which the
// Windows files turn into the same words), but wine delivers no such
// errors to UDP sockets, so under wine this cannot be shown.
TEST(Dial, ClosedUdpPortIsRefused) {
  std::string addr;
  {
    auto probe = Datagram::bindTo("127.0.0.1:0");
    ASSERT_TRUE(probe);
    auto* sin = static_cast<const unsigned char*>(probe->local().data());
    addr = "127.0.0.1:" + std::to_string(sin[2] << 8 | sin[3]);
  }
  Context ctx = Context::background().withDeadline(Clock::now() + 5s);
  auto udp = sharedDialer().dialUDP(ctx, addr);
  ASSERT_TRUE(udp);
  const std::uint8_t q[] = {1, 2, 3};
  ASSERT_TRUE(sendAll(ctx, udp->get(), q, sizeof q));
  std::uint8_t buf[16];
  auto r = recvSome(ctx, udp->get(), buf, sizeof buf);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("connection refused"), std::string::npos) << r.error().text;
}

}  // namespace
}  // namespace tovarix
