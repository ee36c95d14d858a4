// Every client names the step and kind of its failures, against real
// loopback servers that fail in one way each.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/dns_server.h"
#include "support/doh3_server.h"
#include "support/doh_server.h"
#include "support/doq_server.h"
#include "support/fault_server.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "transport/doh3_client.h"
#include "transport/doh_client.h"
#include "transport/doq_client.h"
#include "transport/message.h"
#include "transport/stream_client.h"
#include "transport/udp_client.h"

namespace tovarix {
namespace {

using testing::DnsServer;
using testing::DohServer;
using testing::DoqServer;

constexpr Nanos kShort = 300 * kMillisecond;
constexpr Nanos kLong = 3 * kSecond;
constexpr char kHost[] = "dns.test";  // a name the test certificate carries

Context timed(Nanos d) { return Context::background().withTimeout(d); }
Bytes query(std::uint16_t id) { return *newQuery("www.lab.test", kTypeA, id); }

// A loopback socket of the given type bound to a free port; its address.
int boundSocket(int type, std::string& addr) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), len), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  addr = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  return fd;
}

// A port nothing listens on: bound, then closed.
std::string closedPort(int type) {
  std::string addr;
  ::close(boundSocket(type, addr));
  return addr;
}

struct Want {
  FailStep step;
  FailKind kind;
  std::string detail = "-";  // "-": not checked
};

void expectFail(const Error& e, const Want& w) {
  EXPECT_EQ(failStepId(e.step), failStepId(w.step)) << e.text;
  EXPECT_EQ(failKindId(e.fail), failKindId(w.kind)) << e.text;
  if (w.detail != "-") {
    EXPECT_EQ(e.detail, w.detail) << e.text;
  }
}

class FailKinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", testing::caFile().c_str(), 0); }
};

TEST_F(FailKinds, ConnectAndTlsFailuresOfStreams) {
  const std::string tcpClosed = closedPort(SOCK_STREAM);
  testing::FaultServer resetting(testing::Fault::reset);
  testing::FaultServer alerting(testing::Fault::alert);
  DnsServer dot({.udp = false, .tcp = false, .tls = true});
  DohServer doh;
  struct Case {
    const char* name;
    std::function<std::unique_ptr<client>()> make;
    Want want;
  };
  const auto dotTo = [](std::string addr, std::string host) {
    return [=] { return std::unique_ptr<client>(new streamClient(addr, host)); };
  };
  const auto dohTo = [](std::string addr, std::string host) {
    return [=] { return newDoH("https://" + host + "/dns-query", addr, host); };
  };
  const Case cases[] = {
      {"tcp closed port", dotTo(tcpClosed, ""), {FailStep::connect, FailKind::refused}},
      {"dot closed port", dotTo(tcpClosed, kHost), {FailStep::connect, FailKind::refused}},
      {"doh closed port", dohTo(tcpClosed, kHost), {FailStep::connect, FailKind::refused}},
      {"dot reset after ClientHello", dotTo(resetting.addr(), kHost), {FailStep::tls, FailKind::reset}},
      {"doh reset after ClientHello", dohTo(resetting.addr(), kHost), {FailStep::tls, FailKind::reset}},
      {"dot alert", dotTo(alerting.addr(), kHost), {FailStep::tls, FailKind::tlsAlert, "handshake_failure"}},
      {"doh alert", dohTo(alerting.addr(), kHost), {FailStep::tls, FailKind::tlsAlert, "handshake_failure"}},
      {"dot other name", dotTo(dot.tlsAddr(), "wrong.example"), {FailStep::tls, FailKind::certName, "wrong.example"}},
      {"dot other address", dotTo(dot.tlsAddr(), "127.0.0.200"), {FailStep::tls, FailKind::certName, "127.0.0.200"}},
      {"doh other name", dohTo(doh.addr(), "wrong.example"), {FailStep::tls, FailKind::certName, "wrong.example"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = tc.make();
    auto r = c->connect(timed(kLong));
    ASSERT_FALSE(r);
    expectFail(r.error(), tc.want);
  }
}

// What a failed DoT or DoH dial reads: the dialer's own failure to connect
// keeps its "dial tcp" words; everything else of the TLS dial, the address
// that is no address included, is named "dial tls".
TEST_F(FailKinds, TlsDialNamesOnlyWhatIsNotTheTcpConnect) {
  const std::string tcpClosed = closedPort(SOCK_STREAM);
  testing::FaultServer resetting(testing::Fault::reset);
  const Context cancelled = Context::background().withCancel();
  cancelled.cancel();
  const Context ok = timed(kLong);
  struct Case {
    const char* name;
    std::string addr;
    const Context* ctx;
    std::string head;
  };
  const Case cases[] = {
      {"closed port", tcpClosed, &ok, "dial tcp " + tcpClosed + ": connect: "},
      {"cancelled before the connect", tcpClosed, &cancelled, "dial tcp " + tcpClosed + ": operation was canceled"},
      {"not an address", "not-an-ip:853", &ok, "dial tls not-an-ip:853: address not-an-ip:853: "},
      {"reset after ClientHello", resetting.addr(), &ok, "dial tls " + resetting.addr() + ": "},
  };
  for (const auto& tc : cases) {
    std::vector<std::pair<const char*, std::unique_ptr<client>>> clients;
    clients.emplace_back("dot", std::make_unique<streamClient>(tc.addr, kHost));
    clients.emplace_back("doh", newDoH(std::string("https://") + kHost + "/dns-query", tc.addr, kHost));
    for (auto& [proto, c] : clients) {
      auto r = c->connect(*tc.ctx);
      ASSERT_FALSE(r) << tc.name << ", " << proto;
      EXPECT_EQ(r.error().text.rfind(tc.head, 0), 0u) << tc.name << ", " << proto << ": " << r.error().text;
    }
  }
}

TEST_F(FailKinds, UnansweredTcpHandshakeTimesOutAtConnect) {
  testing::FaultServer full(testing::Fault::dropTcp);
  streamClient c(full.addr(), "");
  auto r = c.connect(timed(kShort));
  ASSERT_FALSE(r);
  expectFail(r.error(), {FailStep::connect, FailKind::timedOut});
}

TEST_F(FailKinds, QueryFailures) {
  // UDP sends nothing before the query, so a closed port shows at the query.
  udpClient udp(closedPort(SOCK_DGRAM));
  ASSERT_TRUE(udp.connect(timed(kLong)));
  auto u = udp.exchange(timed(kLong), query(7));
  ASSERT_FALSE(u);
  expectFail(u.error(), {FailStep::query, FailKind::refused});

  DnsServer silent({.tcp = false});
  silent.setHandler([](const testing::received&) { return testing::reaction{.silent = true}; });
  udpClient quiet(silent.udpAddr());
  auto q = quiet.exchange(timed(kShort), query(8));
  ASSERT_FALSE(q);
  expectFail(q.error(), {FailStep::query, FailKind::timedOut});
}

TEST_F(FailKinds, HttpStatusNamesTheNumber) {
  for (auto alpn : {testing::DohAlpn::h2Only, testing::DohAlpn::http11Only}) {
    DohServer srv(alpn);
    auto c = newDoH(srv.url(), srv.addr(), kHost);
    ASSERT_TRUE(c->connect(timed(kLong)));
    srv.setStatus(403);
    auto r = c->exchange(timed(kLong), query(9));
    ASSERT_FALSE(r);
    expectFail(r.error(), {FailStep::http, FailKind::httpStatus, "403"});
    srv.setStatus(500);
    auto hs = c->connect(timed(kLong));
    ASSERT_FALSE(hs);
    expectFail(hs.error(), {FailStep::http, FailKind::httpStatus, "500"});
  }
}

TEST_F(FailKinds, DoqFailures) {
  std::string silentAddr;
  int silentFd = boundSocket(SOCK_DGRAM, silentAddr);
  DoqServer::Options plain{.addr = "127.0.54.1:8853"};
  DoqServer::Options otherAlpn{.addr = "127.0.54.2:8853", .alpn = "h3"};
  DoqServer srv(plain), h3(otherAlpn);
  ASSERT_TRUE(srv.start()) << srv.error();
  ASSERT_TRUE(h3.start()) << h3.error();
  struct Case {
    const char* name;
    std::string addr;
    std::string host;
    Want want;
  };
  const Case cases[] = {
      {"closed port", closedPort(SOCK_DGRAM), kHost, {FailStep::connect, FailKind::refused}},
      {"nothing comes back", silentAddr, kHost, {FailStep::connect, FailKind::timedOut}},
      {"other name", plain.addr, "wrong.example", {FailStep::tls, FailKind::certName, "wrong.example"}},
      // The server refuses the handshake with no_application_protocol.
      {"other protocol", otherAlpn.addr, kHost, {FailStep::tls, FailKind::alpn, "no_application_protocol"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = newDoQ(tc.addr, tc.host);
    auto r = c->connect(timed(tc.want.kind == FailKind::timedOut ? kShort : kLong));
    ASSERT_FALSE(r);
    expectFail(r.error(), tc.want);
  }
  ::close(silentFd);

  // Up, then silent: the query times out.
  auto c = newDoQ(plain.addr, kHost);
  ASSERT_TRUE(c->connect(timed(kLong)));
  srv.setSilent(true);
  auto r = c->exchange(timed(kShort), query(0));
  ASSERT_FALSE(r);
  expectFail(r.error(), {FailStep::query, FailKind::timedOut});
}

// Roots are read once per process: this test must be the first to read them.
TEST(FailKindsFreshProcess, ChainFromAnotherCaIsUntrustedOverEveryProtocol) {
  testing::ScopedEnv env;
  env.set("SSL_CERT_FILE", testing::otherCaFile());
  DnsServer dot({.udp = false, .tcp = false, .tls = true});
  DohServer doh;
  DoqServer doq({.addr = "127.0.54.3:8853"});
  ASSERT_TRUE(doq.start()) << doq.error();
  std::vector<std::unique_ptr<client>> clients;
  clients.push_back(std::make_unique<streamClient>(dot.tlsAddr(), kHost));
  clients.push_back(newDoH(doh.url(), doh.addr(), kHost));
  clients.push_back(newDoQ("127.0.54.3:8853", kHost));
  testing::Doh3Server doh3;
  if (doh3.start({})) clients.push_back(newDoH3(doh3.url(), doh3.addr(), kHost));
  for (auto& c : clients) {
    auto r = c->connect(timed(kLong));
    ASSERT_FALSE(r);
    expectFail(r.error(), {FailStep::tls, FailKind::certUntrusted});
    EXPECT_FALSE(r.error().detail.empty()) << r.error().text;
  }
}

}  // namespace
}  // namespace tovarix
