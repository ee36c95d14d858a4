#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <ldns/ldns.h>

#include "support/crowd_server.h"
#include "support/dns_answer.h"

namespace tovarix::testing {
namespace {

constexpr Nanos ms = kMillisecond;
constexpr int kWaitMs = 1500;
constexpr int kSilenceMs = 300;  // enough to call a loopback reply missing

// What a query got back.
struct got {
  int rcode = -1;
  std::string a;       // the first A record's address
  std::string from;    // where the UDP reply came from
  Nanos took = 0;
};

Bytes queryFor(const std::string& name, std::uint16_t id) {
  ldns_pkt* q = nullptr;
  EXPECT_EQ(ldns_pkt_query_new_frm_str(&q, name.c_str(), LDNS_RR_TYPE_A, LDNS_RR_CLASS_IN, LDNS_RD), LDNS_STATUS_OK);
  ldns_pkt_set_id(q, id);
  std::uint8_t* buf = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(ldns_pkt2wire(&buf, q, &size), LDNS_STATUS_OK);
  Bytes out(buf, buf + size);
  std::free(buf);
  ldns_pkt_free(q);
  return out;
}

void decode(const std::uint8_t* wire, std::size_t n, got& g) {
  ldns_pkt* p = nullptr;
  if (ldns_wire2pkt(&p, wire, n) != LDNS_STATUS_OK) return;
  g.rcode = ldns_pkt_get_rcode(p);
  ldns_rr_list* an = ldns_pkt_answer(p);
  if (an && ldns_rr_list_rr_count(an) > 0) {
    char* s = ldns_rdf2str(ldns_rr_rdf(ldns_rr_list_rr(an, 0), 0));
    g.a = s;
    std::free(s);
  }
  ldns_pkt_free(p);
}

sockaddr_in at(const std::string& ip) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(53);
  inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
  return sa;
}

// One UDP query; nullopt when nothing came back within kWaitMs.
std::optional<got> askUdp(const std::string& ip, const std::string& name, std::uint16_t id = 7,
                          int waitMs = kWaitMs) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const Bytes q = queryFor(name, id);
  const auto to = at(ip);
  const Nanos start = monoNow();
  ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  pollfd p{fd, POLLIN, 0};
  std::optional<got> out;
  if (::poll(&p, 1, waitMs) == 1) {
    std::uint8_t buf[4096];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    got g;
    g.took = monoNow() - start;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    g.from = text;
    if (n > 0) decode(buf, std::size_t(n), g);
    out = g;
  }
  ::close(fd);
  return out;
}

std::optional<got> askTcp(const std::string& ip, const std::string& name, int waitMs = kWaitMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto to = at(ip);
  std::optional<got> out;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
    const Bytes q = queryFor(name, 9);
    Bytes framed{std::uint8_t(q.size() >> 8), std::uint8_t(q.size())};
    framed.insert(framed.end(), q.begin(), q.end());
    ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
    std::uint8_t buf[4096];
    std::size_t have = 0;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, waitMs) == 1) {
      const ssize_t n = ::recv(fd, buf + have, sizeof buf - have, 0);
      if (n <= 0) break;
      have += std::size_t(n);
      if (have >= 2 && have >= 2u + (buf[0] << 8 | buf[1])) {
        got g;
        decode(buf + 2, have - 2, g);
        out = g;
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

crowdMember mk(const std::string& ip, crowdKind kind, Nanos base, int octet) {
  crowdMember m;
  m.ip = ip;
  m.kind = kind;
  m.base = base;
  m.answerOctet = octet;
  return m;
}

TEST(CrowdServer, EachKindAnswersAsConfigured) {
  crowdConfig cfg;
  cfg.seed = 3;
  cfg.members = {mk("127.77.200.1", crowdKind::answers, 1 * ms, 11), mk("127.77.200.2", crowdKind::silent, 1 * ms, 12),
                 mk("127.77.200.3", crowdKind::refused, 1 * ms, 13), mk("127.77.200.4", crowdKind::servfail, 1 * ms, 14),
                 mk("127.77.200.5", crowdKind::nxRewrite, 1 * ms, 15), mk("127.77.200.6", crowdKind::answers, 1 * ms, 16)};
  cfg.members[5].loss = 1;  // every UDP query lost; TCP still answers
  auto server = CrowdServer::start(cfg);
  ASSERT_TRUE(server) << server.error().text;

  struct Case { std::size_t member; std::string name; bool replies; int rcode; std::string a; };
  const Case cases[] = {
      {0, "www.lab.test.", true, LDNS_RCODE_NOERROR, "192.0.2.11"},
      {0, "anything.example.", true, LDNS_RCODE_NOERROR, "192.0.2.11"},
      {0, "q7x2k.www.lab.test.", true, LDNS_RCODE_NXDOMAIN, ""},
      {0, "Q7X2K.NX.lab.test.", true, LDNS_RCODE_NXDOMAIN, ""},
      {1, "www.lab.test.", false, 0, ""},
      {2, "www.lab.test.", true, LDNS_RCODE_REFUSED, ""},
      {3, "www.lab.test.", true, LDNS_RCODE_SERVFAIL, ""},
      {4, "www.lab.test.", true, LDNS_RCODE_NOERROR, "192.0.2.15"},
      {4, "q7x2k.www.lab.test.", true, LDNS_RCODE_NOERROR, "192.0.2.15"},
      {5, "www.lab.test.", false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto& ip = cfg.members[c.member].ip;
    const auto g = askUdp(ip, c.name, 7, c.replies ? kWaitMs : kSilenceMs);
    ASSERT_EQ(g.has_value(), c.replies) << ip << " " << c.name;
    if (!g) continue;
    EXPECT_EQ(g->rcode, c.rcode) << ip << " " << c.name;
    EXPECT_EQ(g->a, c.a) << ip << " " << c.name;
    EXPECT_EQ(g->from, ip);
  }
  const auto tcp = askTcp(cfg.members[5].ip, "www.lab.test.");
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->a, "192.0.2.16");
  EXPECT_FALSE(askTcp(cfg.members[1].ip, "www.lab.test.", kSilenceMs));
  EXPECT_EQ((*server)->queries(0), 4u);
  EXPECT_EQ((*server)->queries(5), 2u);
}

TEST(CrowdServer, DelaysAreHonouredWithoutHoldingUpOthers) {
  crowdConfig cfg;
  cfg.members = {mk("127.77.201.1", crowdKind::answers, 300 * ms, 1), mk("127.77.201.2", crowdKind::answers, 2 * ms, 2),
                 mk("127.77.201.3", crowdKind::sometimesSlow, 5 * ms, 3)};
  cfg.members[2].slowEvery = 4;
  cfg.members[2].slowRun = 2;
  cfg.members[2].tailMul = 40;  // 200 ms
  auto server = CrowdServer::start(cfg);
  ASSERT_TRUE(server) << server.error().text;

  // The slow member's reply is pending while the fast one answers.
  std::optional<got> slow;
  std::thread t([&] { slow = askUdp(cfg.members[0].ip, "www.lab.test."); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto fast = askUdp(cfg.members[1].ip, "www.lab.test.");
  t.join();
  ASSERT_TRUE(slow && fast);
  EXPECT_GE(slow->took, 290 * ms);
  EXPECT_LT(fast->took, 150 * ms);

  // Queries 0 and 1 fast, 2 and 3 slow, then fast again.
  const bool wantSlow[] = {false, false, true, true, false};
  for (int i = 0; i < 5; ++i) {
    const auto g = askUdp(cfg.members[2].ip, "www.lab.test.", std::uint16_t(i));
    ASSERT_TRUE(g) << i;
    if (wantSlow[i]) {
      EXPECT_GE(g->took, 190 * ms) << i;
    } else {
      EXPECT_LT(g->took, 150 * ms) << i;
    }
  }
}

TEST(CrowdServer, TwoHundredAddressesInTheDefaultNamespace) {
  crowdOptions o;
  o.firstIp = "127.77.202.1";
  o.best = 1 * ms;  // the slowest tail then stays well inside the wait
  auto cfg = makeCrowd(200, 11, o);
  auto server = CrowdServer::start(cfg);
  ASSERT_TRUE(server) << server.error().text;
  int replied = 0;
  for (std::size_t i = 0; i < cfg.members.size(); i += 20) {
    const auto& m = cfg.members[i];
    const bool mayMiss = m.kind == crowdKind::silent || m.loss > 0;
    const auto g = askUdp(m.ip, "www.lab.test.", 7, mayMiss ? kSilenceMs : kWaitMs);
    if (mayMiss) continue;
    ASSERT_TRUE(g) << m.ip << " " << kindName(m.kind);
    EXPECT_EQ(g->from, m.ip);
    ++replied;
  }
  EXPECT_GT(replied, 0);
}

TEST(CrowdServer, WildcardRepliesFromEachAskedAddress) {
#ifdef TOVARIX_TEST_EMULATOR
  // qemu-user does not carry IP_PKTINFO's ancillary data; only the benchmark
  // uses the wildcard crowd, natively.
  GTEST_SKIP() << "IP_PKTINFO under an emulator";
#endif
  std::thread t([] {
    const auto ns = enterOwnNetns();
    ASSERT_TRUE(ns) << ns.error().text;
    crowdOptions o;
    o.silentShare = o.refusedShare = o.servfailShare = o.nxRewriteShare = o.sometimesSlowShare = 0;
    o.best = 1 * ms;
    auto cfg = makeCrowd(3000, 5, o);
    for (auto& m : cfg.members) m.loss = 0;
    cfg.wildcard = true;
    auto server = CrowdServer::start(cfg);
    ASSERT_TRUE(server) << server.error().text;
    for (std::size_t i : {std::size_t(0), std::size_t(253), std::size_t(254), std::size_t(2999)}) {
      const auto& m = cfg.members[i];
      const auto want = "192.0.2." + std::to_string(m.answerOctet);
      const auto g = askUdp(m.ip, "www.lab.test.");
      ASSERT_TRUE(g) << m.ip;
      EXPECT_EQ(g->from, m.ip);
      EXPECT_EQ(g->a, want) << m.ip;
      const auto tcp = askTcp(m.ip, "www.lab.test.");
      ASSERT_TRUE(tcp) << m.ip;
      EXPECT_EQ(tcp->a, want) << m.ip;
      EXPECT_EQ((*server)->queries(i), 2u) << m.ip;
    }
    EXPECT_FALSE(askUdp("127.1.2.3", "www.lab.test.", 7, kSilenceMs));
    EXPECT_EQ((*server)->strays(), 1u);

    // A screening burst: every address at once from one socket, every reply
    // from the address it was sent to.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int rcvBuf = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvBuf, sizeof rcvBuf);
    const Bytes q = queryFor("www.lab.test.", 1);
    for (const auto& m : cfg.members) {
      const auto to = at(m.ip);
      ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::set<std::string> from;
    pollfd p{fd, POLLIN, 0};
    while (from.size() < cfg.members.size() && ::poll(&p, 1, kWaitMs) == 1) {
      std::uint8_t buf[512];
      sockaddr_in sa{};
      socklen_t len = sizeof sa;
      if (::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len) <= 0) break;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
      from.insert(text);
    }
    ::close(fd);
    EXPECT_EQ(from.size(), cfg.members.size());
  });
  t.join();
}

}  // namespace
}  // namespace tovarix::testing
