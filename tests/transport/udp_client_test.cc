#include "transport/udp_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/dns_server.h"
#include "transport/errors.h"
#include "transport/message.h"

namespace tovarix {
namespace {

using testing::DnsServer;
using testing::makeAnswer;
using testing::reaction;
using testing::received;

constexpr Nanos kShort = 150 * kMillisecond;
constexpr Nanos kLong = 5 * kSecond;

Bytes query(std::uint16_t id, std::string_view name = "www.lab.test") { return *newQuery(name, kTypeA, id); }

std::uint16_t idOf(const Bytes& m) { return static_cast<std::uint16_t>(m[0] << 8 | m[1]); }

TEST(UdpClient, AnswersAndKeepsOneSocket) {
  for (std::string ip : {"127.0.0.1", "::1"}) {
    DnsServer srv({.ip = ip, .tcp = false});
    udpClient c(srv.udpAddr());
    auto hs = c.connect(Context::background());
    ASSERT_TRUE(hs) << hs.error().text;
    EXPECT_EQ(hs->total, 0);
    for (std::uint16_t id : {1, 2}) {
      auto r = c.exchange(Context::background().withTimeout(kLong), query(id));
      ASSERT_TRUE(r) << ip << ": " << r.error().text;
      EXPECT_EQ(idOf(r->reply), id);
      EXPECT_GT(r->rtt, 0);
      EXPECT_GE(r->wait, 0) << "the reply carries its kernel arrival stamp";
    }
    auto log = srv.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].q.name, "www.lab.test.");
  }
}

TEST(UdpClient, ConnectSendsNothingAndFailureShowsInExchange) {
  // A bound socket that never answers: after connect it must not have
  // received anything. Then a port with no listener: refused on exchange.
  DnsServer silent({.tcp = false}, [](const received&) { return reaction{.silent = true}; });
  udpClient quiet(silent.udpAddr());
  ASSERT_TRUE(quiet.connect(Context::background()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(silent.log().empty());

  std::string closedAddr;
  {
    DnsServer gone({.tcp = false});
    closedAddr = gone.udpAddr();
  }
  udpClient c(closedAddr);
  auto hs = c.connect(Context::background());
  ASSERT_TRUE(hs) << hs.error().text;
  EXPECT_EQ(hs->total, 0);
  auto r = c.exchange(Context::background().withTimeout(kLong), query(7));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("refused"), std::string::npos) << r.error().text;
  EXPECT_FALSE(isTimeout(r.error()));
}

TEST(UdpClient, DropsShortAndStaleDatagrams) {
  // Query 0 is left unanswered and times out. Query 1 first gets the late
  // answer to query 0 and nothing else: it must time out too. Query 2 gets
  // a 1-byte datagram and the stale answer before its own.
  Bytes first;
  DnsServer srv({.tcp = false}, [&](const received& r) {
    if (r.index == 0) {
      first = r.wire;
      return reaction{.silent = true};
    }
    if (r.index == 1) return reaction{.silent = true, .before = {makeAnswer(first)}};
    return reaction{.before = {Bytes{0x00}, makeAnswer(first)}};
  });
  udpClient c(srv.udpAddr());

  auto r0 = c.exchange(Context::background().withTimeout(kShort), query(100));
  ASSERT_FALSE(r0);
  EXPECT_TRUE(isTimeout(r0.error())) << r0.error().text;

  auto r1 = c.exchange(Context::background().withTimeout(kShort), query(101));
  ASSERT_FALSE(r1);
  EXPECT_TRUE(isTimeout(r1.error())) << r1.error().text;

  auto r2 = c.exchange(Context::background().withTimeout(kLong), query(102));
  ASSERT_TRUE(r2) << r2.error().text;
  EXPECT_EQ(idOf(r2->reply), 102);
}

TEST(UdpClient, CloseThenReuse) {
  DnsServer srv({.tcp = false});
  udpClient c(srv.udpAddr());
  ASSERT_TRUE(c.exchange(Context::background().withTimeout(kLong), query(1)));
  c.close();
  c.close();
  auto r = c.exchange(Context::background().withTimeout(kLong), query(2));
  ASSERT_TRUE(r) << r.error().text;
}

}  // namespace
}  // namespace tovarix
