#include "platform/net.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <thread>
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

// A loopback TCP listener on a free port, raw: the test's own peer.
struct tcpListener {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  std::string addr;
  tcpListener() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd.get(), 4) != 0) return;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  }
};

// Bytes that sat unread keep the moment they arrived: the wait between
// arrival and read is told apart, and never counted as network time.
TEST(Arrivals, KernelStampKeepsTheArrivalOfBytesThatWaitedToBeRead) {
  constexpr auto kStall = 40ms;
  // The kernel starts stamping a moment after it is first asked to.
  startArrivalStamps();
  std::this_thread::sleep_for(20ms);
  Context ctx = Context::background().withDeadline(Clock::now() + 5s);
  const std::uint8_t msg[] = {1, 2, 3, 4};

  auto peer = Datagram::bindTo("127.0.0.1:0");
  ASSERT_TRUE(peer);
  auto* sin = static_cast<const unsigned char*>(peer->local().data());
  auto udp = sharedDialer().dialUDP(ctx, "127.0.0.1:" + std::to_string(sin[2] << 8 | sin[3]));
  ASSERT_TRUE(udp);
  ASSERT_TRUE(sendAll(ctx, udp->get(), msg, sizeof msg));
  SockAddr from;
  ASSERT_TRUE(peer->waitReadable(-1, Clock::now() + 5s) == WaitEnd::readable);
  ASSERT_TRUE(peer->recv(std::array<std::uint8_t, 16>{}.data(), 16, &from));

  tcpListener l;
  ASSERT_FALSE(l.addr.empty());
  auto tcp = sharedDialer().dialTCP(ctx, l.addr);
  ASSERT_TRUE(tcp);
  UniqueFd accepted(::accept(l.fd.get(), nullptr, nullptr));
  ASSERT_TRUE(accepted.valid());

  struct Case {
    const char* name;
    int fd;
    std::function<void()> send;
  };
  const Case cases[] = {
      {"udp", udp->get(), [&] { ASSERT_TRUE(peer->sendTo(msg, sizeof msg, from)); }},
      {"tcp", tcp->get(), [&] { ASSERT_EQ(::send(accepted.get(), msg, sizeof msg, 0), 4); }},
  };
  for (const auto& c : cases) {
    const Nanos sent = monoNow();
    c.send();
    std::this_thread::sleep_for(kStall);
    std::uint8_t buf[16];
    Arrival when;
    auto n = recvStamped(ctx, c.fd, buf, sizeof buf, when);
    ASSERT_TRUE(n) << c.name;
    EXPECT_EQ(*n, 4u) << c.name;
    ASSERT_GE(when.at, 0) << c.name;
    EXPECT_GE(when.at, sent - kMillisecond) << c.name;
    EXPECT_LT(when.at - sent, 20 * kMillisecond) << c.name;
    EXPECT_GE(when.waited(), 30 * kMillisecond) << c.name;
    EXPECT_EQ(when.when(), when.at) << c.name;
  }
}

TEST(Arrivals, TcpHandshakeIsTheKernelsSynRoundTrip) {
  tcpListener l;
  ASSERT_FALSE(l.addr.empty());
  auto tcp = sharedDialer().dialTCP(Context::background().withDeadline(Clock::now() + 5s), l.addr);
  ASSERT_TRUE(tcp);
  const Nanos rtt = tcpHandshakeRtt(tcp->get());
  EXPECT_GT(rtt, 0);
  EXPECT_LT(rtt, 100 * kMillisecond);  // loopback; only a gross unit error goes over
}

}  // namespace
}  // namespace tovarix
