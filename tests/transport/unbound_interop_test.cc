/*
 * Runs the DNS clients against an Unbound server that the fixture creates once and the tests
 * share. The first test sends the same five questions over UDP, TCP and DNS over TLS: a client is
 * moved into a target, connected, and passed to ask(), whose decoded answer is checked. The second
 * expects a TLS connect to fail when the client asks for the wrong server name.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "roster/target.h"
#include "support/paths.h"
#include "support/unbound_server.h"
#include "transport/ask.h"
#include "transport/message.h"
#include "transport/stream_client.h"
#include "transport/udp_client.h"

namespace tovarix {
namespace {

constexpr Nanos kLong = 5 * kSecond;

class Unbound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before the server or a client exists, so whatever reads the variable at setup already
    // finds the test CA. The 1 replaces a value inherited from the caller's environment.
    setenv("SSL_CERT_FILE", testing::caFile().c_str(), 1);
    server = new testing::UnboundServer();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static testing::UnboundServer* server;
};
testing::UnboundServer* Unbound::server = nullptr;

TEST_F(Unbound, PlainAndTlsClientsGetRealAnswers) {
  ASSERT_TRUE(server->running());
  struct C {
    Proto proto;
    std::unique_ptr<client> c;
  };
  // A plain array, because C holds a unique_ptr and can't be copied out of the initializer list a
  // vector would take.
  C cases[] = {
      {Proto::udp, std::make_unique<udpClient>(server->addr())},
      {Proto::tcp, std::make_unique<streamClient>(server->addr(), "")},
      {Proto::dot, std::make_unique<streamClient>(server->tlsAddr(), "dns.lab.test")},
  };
  for (auto& c : cases) {
    target t;
    t.proto = c.proto;
    // The target owns the client from here on and c.c is null, which is why the loop takes its
    // cases by non-const reference.
    t.c = std::move(c.c);
    ASSERT_TRUE(t.c->connect(Context::background().withTimeout(kLong))) << protoId(c.proto);

    answer two = ask(t, Context::background(), "two.lab.test", kTypeA, kLong);
    ASSERT_TRUE(two.ok()) << protoId(c.proto) << ": " << two.err->text;
    EXPECT_EQ(two.rcode, kRcodeNoError);
    EXPECT_EQ(two.addrs.size(), 2u) << protoId(c.proto);

    answer v6 = ask(t, Context::background(), "WWW.lab.test", kTypeAAAA, kLong);
    ASSERT_TRUE(v6.ok()) << protoId(c.proto) << ": " << v6.err->text;
    EXPECT_EQ(v6.addrs, std::vector<std::string>{"2001:db8::1"}) << protoId(c.proto);

    answer txt = ask(t, Context::background(), "txt.lab.test.", kTypeTXT, kLong);
    ASSERT_TRUE(txt.ok()) << protoId(c.proto);
    EXPECT_EQ(txt.texts, std::vector<std::string>{"helloworld"}) << protoId(c.proto);

    answer nx = ask(t, Context::background(), "nothing.lab.test", kTypeA, kLong);
    // ok() covers getting a reply, not a positive one: a missing name passes here and shows in
    // rcode, as does REFUSED (5) below.
    ASSERT_TRUE(nx.ok()) << protoId(c.proto);
    EXPECT_EQ(nx.rcode, kRcodeNXDomain) << protoId(c.proto);

    answer refused = ask(t, Context::background(), "example.com", kTypeA, kLong);
    ASSERT_TRUE(refused.ok()) << protoId(c.proto);
    EXPECT_EQ(refused.rcode, 5) << protoId(c.proto) << ": never recurses out";
    t.c->close();
  }
}

TEST_F(Unbound, DotRefusesAWrongServerName) {
  ASSERT_TRUE(server->running());
  streamClient c(server->tlsAddr(), "wrong.example");
  auto r = c.connect(Context::background().withTimeout(kLong));
  ASSERT_FALSE(r);
  // The address is the one that works above with the right name. Looking for "certificate" keeps a
  // timeout or a closed port from passing as the expected refusal.
  EXPECT_NE(r.error().text.find("certificate"), std::string::npos) << r.error().text;
}

}  // namespace
}  // namespace tovarix
