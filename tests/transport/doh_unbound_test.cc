#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/net.h"
#include "roster/target.h"
#include "support/unbound_server.h"
#include "transport/ask.h"
#include "transport/doh_client.h"
#include "transport/message.h"

namespace tovarix {
namespace {

constexpr Nanos kLong = 5 * kSecond;
constexpr auto kStampsOn = std::chrono::milliseconds(20);

// unbound speaks DoH over HTTP/2 only: the client has to negotiate h2 and
// frame its POST the way a real resolver expects.
TEST(DohUnbound, RealResolverAnswersOverHttp2) {
  testing::UnboundServer server;
  ASSERT_TRUE(server.running()) << server.logText();
  // The kernel starts stamping a moment after it is first asked to.
  startArrivalStamps();
  std::this_thread::sleep_for(kStampsOn);
  target t;
  t.proto = Proto::doh;
  t.c = newDoH(server.dohUrl("dns.lab.test"), server.httpsAddr(), "dns.lab.test");
  auto hs = t.c->connect(Context::background().withTimeout(kLong));
  ASSERT_TRUE(hs) << hs.error().text;
  EXPECT_GT(hs->tls, 0);
  EXPECT_EQ(hs->total, hs->tcp + hs->tls);
  EXPECT_TRUE(hs->kernel);

  answer two = ask(t, Context::background(), "two.lab.test", kTypeA, kLong);
  ASSERT_TRUE(two.ok()) << two.err->text;
  EXPECT_EQ(two.rcode, kRcodeNoError);
  std::sort(two.addrs.begin(), two.addrs.end());  // unbound may rotate the set
  EXPECT_EQ(two.addrs, (std::vector<std::string>{"192.0.2.2", "192.0.2.3"}));
  EXPECT_GT(two.rtt, 0);
  EXPECT_GE(two.wait, 0);

  answer none = ask(t, Context::background(), "nothing.lab.test", kTypeA, kLong);
  ASSERT_TRUE(none.ok()) << none.err->text;
  EXPECT_EQ(none.rcode, kRcodeNXDomain);
  EXPECT_TRUE(none.addrs.empty());
  // After close the next query opens a connection of its own.
  t.c->close();
  answer again = ask(t, Context::background(), "two.lab.test", kTypeA, kLong);
  ASSERT_TRUE(again.ok()) << again.err->text;
  EXPECT_EQ(again.rcode, kRcodeNoError);
}

}  // namespace
}  // namespace tovarix
