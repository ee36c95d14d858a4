#include "transport/ask.h"

#include <gtest/gtest.h>

#include <set>

#include "roster/target.h"
#include "support/dns_server.h"
#include "transport/errors.h"
#include "transport/message.h"
#include "transport/new_client.h"
#include "transport/udp_client.h"

namespace tovarix {
namespace {

using testing::DnsServer;
using testing::reaction;
using testing::received;

constexpr Nanos kShort = 150 * kMillisecond;
constexpr Nanos kLong = 5 * kSecond;

target udpTarget(Proto proto, const std::string& addr) {
  target t;
  t.proto = proto;
  t.c = std::make_unique<udpClient>(addr);
  return t;
}

TEST(Ask, IdIsRandomExceptForDoq) {
  DnsServer srv({.tcp = false});
  target udp = udpTarget(Proto::udp, srv.udpAddr());
  // The DoQ rule depends only on proto, so a UDP client can stand in.
  target doq = udpTarget(Proto::doq, srv.udpAddr());
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(ask(udp, Context::background(), "www.lab.test", kTypeA, kLong).ok());
    EXPECT_TRUE(ask(doq, Context::background(), "www.lab.test", kTypeA, kLong).ok());
  }
  std::set<std::uint16_t> udpIds;
  for (const auto& r : srv.log()) {
    std::uint16_t id = static_cast<std::uint16_t>(r.wire[0] << 8 | r.wire[1]);
    if (r.index % 2 == 1) {
      EXPECT_EQ(id, 0) << "doq query " << r.index;
    } else {
      udpIds.insert(id);
    }
  }
  EXPECT_GT(udpIds.size(), 4u);
}

TEST(Ask, ReturnsTheParsedAnswer) {
  DnsServer srv({.tcp = false}, [](const received& r) {
    if (r.q.type == kTypeTXT) return reaction{.spec = {.answers = {testing::recTXT("\"a\" \"b\"")}}};
    return reaction{.spec = {.rcode = kRcodeNXDomain, .ad = true}};
  });
  target t = udpTarget(Proto::udp, srv.udpAddr());
  answer nx = ask(t, Context::background(), "nope.lab.test", kTypeA, kLong);
  ASSERT_TRUE(nx.ok()) << nx.err->text;
  EXPECT_EQ(nx.rcode, kRcodeNXDomain);
  EXPECT_TRUE(nx.ad);
  EXPECT_TRUE(nx.addrs.empty());
  EXPECT_GT(nx.rtt, 0);

  answer txt = ask(t, Context::background(), "ecs.lab.test", kTypeTXT, kLong);
  ASSERT_TRUE(txt.ok());
  EXPECT_EQ(txt.texts, std::vector<std::string>{"ab"});
}

TEST(Ask, ErrorsKeepOrDropTheRoundTrip) {
  DnsServer srv({.tcp = false}, [](const received& r) {
    if (r.q.name == "quiet.lab.test.") return reaction{.silent = true};
    return reaction{.spec = {.name = "other.lab.test."}};
  });
  target t = udpTarget(Proto::udp, srv.udpAddr());

  answer wrong = ask(t, Context::background(), "www.lab.test", kTypeA, kLong);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.err->text, "reply for another name");
  EXPECT_GT(wrong.rtt, 0) << "the exchange's time is kept";

  answer quiet = ask(t, Context::background(), "quiet.lab.test", kTypeA, kShort);
  ASSERT_FALSE(quiet.ok());
  EXPECT_TRUE(isTimeout(*quiet.err)) << quiet.err->text;
  EXPECT_EQ(quiet.rtt, 0);

  const std::size_t before = srv.log().size();
  answer bad = ask(t, Context::background(), std::string(64, 'x') + ".lab.test", kTypeA, kLong);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.rtt, 0);
  EXPECT_EQ(srv.log().size(), before) << "nothing is sent for a bad name";
}

TEST(JoinAddr, BracketsOnlyForIPv6) {
  struct C {
    const char* ip;
    const char* port;
    const char* want;
  } cases[] = {
      {"192.0.2.1", "53", "192.0.2.1:53"},
      {"2001:db8::1", "53", "[2001:db8::1]:53"},
      {"::1", "853", "[::1]:853"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinAddr(c.ip, c.port), c.want) << c.ip;
}

}  // namespace
}  // namespace tovarix
