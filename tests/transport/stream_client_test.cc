#include "transport/stream_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "support/dns_server.h"
#include "support/paths.h"
#include "transport/errors.h"
#include "transport/message.h"
#include "transport/udp_client.h"

namespace tovarix {
namespace {

using testing::DnsServer;
using testing::makeAnswer;
using testing::reaction;
using testing::received;

constexpr Nanos kShort = 150 * kMillisecond;
constexpr Nanos kLong = 5 * kSecond;

Bytes query(std::uint16_t id) { return *newQuery("www.lab.test", kTypeA, id); }
std::uint16_t idOf(const Bytes& m) { return static_cast<std::uint16_t>(m[0] << 8 | m[1]); }
Context timed(Nanos d) { return Context::background().withTimeout(d); }

// Waits a little for the server's side of things to settle.
template <typename F>
bool eventually(F&& f) {
  for (int i = 0; i < 200; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

class StreamClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The DoT client trusts the test CA through SSL_CERT_FILE, as under ctest,
    // also when the program is run by hand.
    setenv("SSL_CERT_FILE", testing::caFile().c_str(), 1);
  }
};

TEST_F(StreamClient, TcpReusesOneConnection) {
  for (std::string ip : {"127.0.0.1", "::1"}) {
    DnsServer srv({.ip = ip, .udp = false});
    streamClient c(srv.tcpAddr(), "");
    auto hs = c.connect(timed(kLong));
    ASSERT_TRUE(hs) << hs.error().text;
    EXPECT_GT(hs->total, 0);
    for (std::uint16_t id : {1, 2, 3}) {
      auto r = c.exchange(timed(kLong), query(id));
      ASSERT_TRUE(r) << ip << ": " << r.error().text;
      EXPECT_EQ(idOf(r->reply), id);
      EXPECT_GT(r->rtt, 0);
    }
    EXPECT_EQ(srv.accepted(), 1) << ip;
  }
}

TEST_F(StreamClient, SkipsRepliesWithAnotherId) {
  DnsServer srv({.udp = false}, [](const received& r) {
    return reaction{.before = {makeAnswer(r.wire, {.id = 0x0bad}), Bytes{0x01}}};
  });
  streamClient c(srv.tcpAddr(), "");
  auto r = c.exchange(timed(kLong), query(42));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(idOf(r->reply), 42);
}

TEST_F(StreamClient, ClosedIdleConnectionIsRedialedOnce) {
  DnsServer srv({.udp = false}, [](const received& r) { return reaction{.closeAfter = r.index == 0}; });
  streamClient c(srv.tcpAddr(), "");
  ASSERT_TRUE(c.connect(timed(kLong)));
  ASSERT_TRUE(c.exchange(timed(kLong), query(1)));
  ASSERT_TRUE(eventually([&] { return srv.openConns() == 0; }));
  auto r = c.exchange(timed(kLong), query(2));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(idOf(r->reply), 2);
  EXPECT_EQ(srv.accepted(), 2);
}

TEST_F(StreamClient, TimeoutOnReusedConnectionIsNotRetried) {
  DnsServer srv({.udp = false}, [](const received& r) { return reaction{.silent = r.index == 1}; });
  streamClient c(srv.tcpAddr(), "");
  ASSERT_TRUE(c.connect(timed(kLong)));
  ASSERT_TRUE(c.exchange(timed(kLong), query(1)));

  const Nanos start = monoNow();
  auto r = c.exchange(timed(kShort), query(2));
  ASSERT_FALSE(r);
  EXPECT_TRUE(isTimeout(r.error())) << r.error().text;
  EXPECT_LT(monoNow() - start, kShort + 200 * kMillisecond);
  EXPECT_EQ(srv.accepted(), 1) << "no second attempt";
  EXPECT_TRUE(eventually([&] { return srv.openConns() == 0; })) << "the timed-out connection is closed";

  auto again = c.exchange(timed(kLong), query(3));
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(srv.accepted(), 2);
}

TEST_F(StreamClient, FailureOnFreshConnectionIsNotRetried) {
  DnsServer srv({.udp = false}, [](const received&) { return reaction{.silent = true, .closeAfter = true}; });
  streamClient c(srv.tcpAddr(), "");
  auto r = c.exchange(timed(kLong), query(1));
  ASSERT_FALSE(r);
  EXPECT_FALSE(isTimeout(r.error()));
  EXPECT_NE(r.error().text.find("EOF"), std::string::npos) << r.error().text;
  EXPECT_EQ(srv.accepted(), 1);
  EXPECT_EQ(srv.log().size(), 1u);
}

TEST_F(StreamClient, DialErrors) {
  std::string closedAddr;
  {
    DnsServer gone({.udp = false});
    closedAddr = gone.tcpAddr();
  }
  streamClient refused(closedAddr, "");
  auto r = refused.connect(timed(kLong));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("refused"), std::string::npos) << r.error().text;
  auto e = refused.exchange(timed(kLong), query(1));
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().text.find("refused"), std::string::npos) << e.error().text;

  streamClient bad("not-an-ip:53", "");
  EXPECT_FALSE(bad.connect(timed(kLong)));
}

TEST_F(StreamClient, ConnectTwiceReplacesTheConnection) {
  DnsServer srv({.udp = false});
  streamClient c(srv.tcpAddr(), "");
  ASSERT_TRUE(c.connect(timed(kLong)));
  auto second = c.connect(timed(kLong));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_GT(second->total, 0);
  EXPECT_TRUE(eventually([&] { return srv.accepted() == 2 && srv.openConns() == 1; })) << "first connection closed";
  ASSERT_TRUE(c.exchange(timed(kLong), query(5)));
  EXPECT_EQ(srv.log().back().conn, 2);
  c.close();
  EXPECT_TRUE(eventually([&] { return srv.openConns() == 0; }));
}

// Set-up and round trips end on kernel arrival stamps: the handshake comes
// in steps that add up, and a reply's wait for its reader is known.
TEST_F(StreamClient, TimesEndOnKernelStampsAndTheHandshakeAddsUp) {
  DnsServer srv({.udp = false, .tcp = true, .tls = true});
  struct Case {
    const char* name;
    std::string addr, host;
    bool tls;
  };
  const Case cases[] = {{"tcp", srv.tcpAddr(), "", false}, {"dot", srv.tlsAddr(), "dns.lab.test", true}};
  for (const auto& c : cases) {
    streamClient cl(c.addr, c.host);
    auto hs = cl.connect(timed(kLong));
    ASSERT_TRUE(hs) << c.name << ": " << hs.error().text;
    EXPECT_TRUE(hs->kernel) << c.name;
    EXPECT_GT(hs->tcp, 0) << c.name;
    EXPECT_EQ(hs->tls > 0, c.tls) << c.name;
    EXPECT_EQ(hs->total, hs->tcp + std::max<Nanos>(0, hs->tls)) << c.name;
    EXPECT_EQ(hs->quic, -1) << c.name;
    auto r = cl.exchange(timed(kLong), query(11));
    ASSERT_TRUE(r) << c.name << ": " << r.error().text;
    EXPECT_GT(r->rtt, 0) << c.name;
    EXPECT_GE(r->wait, 0) << c.name;
  }
}

TEST_F(StreamClient, DotHandshakeSettings) {
  DnsServer srv({.udp = false, .tcp = false, .tls = true});
  streamClient c(srv.tlsAddr(), "dns.lab.test");
  for (int i = 0; i < 2; ++i) {
    auto hs = c.connect(timed(kLong));
    ASSERT_TRUE(hs) << hs.error().text;
    EXPECT_GT(hs->total, 0);
    auto r = c.exchange(timed(kLong), query(9));
    ASSERT_TRUE(r) << r.error().text;
  }
  auto log = srv.log();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& q : log) {
    EXPECT_EQ(q.sni, "dns.lab.test");
    EXPECT_EQ(q.alpn, "dot");
    EXPECT_FALSE(q.resumed) << "every connection makes a full handshake";
  }
}

TEST_F(StreamClient, DotChecksTheServerName) {
  DnsServer srv({.udp = false, .tcp = false, .tls = true});
  streamClient c(srv.tlsAddr(), "wrong.example");
  auto hs = c.connect(timed(kLong));
  ASSERT_FALSE(hs);
  EXPECT_NE(hs.error().text.find("certificate"), std::string::npos) << hs.error().text;
  auto r = c.exchange(timed(kLong), query(1));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
  EXPECT_TRUE(srv.log().empty());
  EXPECT_TRUE(eventually([&] { return srv.openConns() == 0; }));

  // An address as server name is checked against the certificate's IPs.
  streamClient byIp(srv.tlsAddr(), "127.0.0.1");
  auto ok = byIp.exchange(timed(kLong), query(2));
  EXPECT_TRUE(ok) << ok.error().text;
}

TEST_F(StreamClient, CancelEndsEveryWaitAtOnce) {
  DnsServer srv({.tls = true}, [](const received&) { return reaction{.silent = true}; });
  std::vector<std::pair<std::string, std::unique_ptr<client>>> clients;
  clients.emplace_back("udp", std::make_unique<udpClient>(srv.udpAddr()));
  clients.emplace_back("tcp", std::make_unique<streamClient>(srv.tcpAddr(), ""));
  clients.emplace_back("dot", std::make_unique<streamClient>(srv.tlsAddr(), "dns.lab.test"));
  for (auto& [name, c] : clients) {
    Context ctx = Context::background().withCancel().withTimeout(kLong);
    Nanos cancelledAt = 0;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancelledAt = monoNow();
      ctx.cancel();
    });
    auto r = c->exchange(ctx, query(3));
    const Nanos returnedAt = monoNow();
    canceller.join();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind, ErrKind::canceled) << name << ": " << r.error().text;
    EXPECT_LT(returnedAt - cancelledAt, 50 * kMillisecond) << name;
  }
}

TEST_F(StreamClient, DialThatHangsTimesOutOrIsCancelled) {
  // A listener that never accepts: once its queue is full, further
  // handshakes get no answer and connect waits.
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), len), 0);
  ASSERT_EQ(::listen(lfd, 0), 0);
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

  std::vector<std::unique_ptr<streamClient>> fillers;
  bool hung = false;
  for (int i = 0; i < 8 && !hung; ++i) {
    auto c = std::make_unique<streamClient>(addr, "");
    auto r = c->connect(timed(kShort));
    if (!r) {
      EXPECT_TRUE(isTimeout(r.error())) << r.error().text;
      hung = true;
    }
    fillers.push_back(std::move(c));
  }
  ASSERT_TRUE(hung) << "the listen queue never filled";

  streamClient c(addr, "");
  Context ctx = Context::background().withCancel();
  Nanos cancelledAt = 0;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelledAt = monoNow();
    ctx.cancel();
  });
  auto r = c.connect(ctx);
  const Nanos returnedAt = monoNow();
  canceller.join();
  ::close(lfd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrKind::canceled) << r.error().text;
  EXPECT_LT(returnedAt - cancelledAt, 50 * kMillisecond);
}

}  // namespace
}  // namespace tovarix
