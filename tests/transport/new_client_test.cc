#include "transport/new_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "roster/target.h"
#include "support/dns_server.h"
#include "support/doh_server.h"
#include "support/doq_server.h"
#include "support/paths.h"
#include "transport/ask.h"
#include "transport/message.h"

namespace tovarix {
namespace {

using testing::DnsServer;
using testing::DohAlpn;
using testing::DohServer;
using testing::DoqServer;

constexpr Nanos kLong = 5 * kSecond;
// Plain and DoT targets use the fixed ports 53 and 853, so these servers get
// loopback addresses of their own that no other test binds.
constexpr char kPlainIP[] = "127.0.0.90";
constexpr char kDoqIP[] = "127.0.0.91";
constexpr char kDohIP[] = "127.0.0.92";
constexpr char kTlsHost[] = "dns.lab.test";  // a name the test certificate carries

int countVia(const DnsServer& s, const std::string& transport) {
  int n = 0;
  for (const auto& r : s.log()) n += r.transport == transport ? 1 : 0;
  return n;
}

class NewClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SSL_CERT_FILE", testing::caFile().c_str(), 0); }
};

TEST_F(NewClient, EachProtocolAnswersThroughAskAtTheTargetsAddress) {
  DnsServer plain({.ip = kPlainIP, .tls = true, .port = 53, .tlsPort = 853});
  DoqServer doq({.addr = std::string(kDoqIP) + ":853"});
  ASSERT_TRUE(doq.start()) << doq.error();
  DohServer doh4(DohAlpn::both, kDohIP);
  // IPv6 goes through DoH: its port comes from the URL, so [::1] needs no
  // fixed port that another test might hold.
  DohServer doh6(DohAlpn::both, "::1");

  struct Case {
    Proto proto;
    std::string ip;
    std::string url;
    // Queries the server behind this target has received so far.
    std::function<int()> served;
  };
  const Case cases[] = {
      {Proto::udp, kPlainIP, "", [&] { return countVia(plain, "udp"); }},
      {Proto::tcp, kPlainIP, "", [&] { return countVia(plain, "tcp"); }},
      {Proto::dot, kPlainIP, "", [&] { return countVia(plain, "tls"); }},
      {Proto::doh, kDohIP, doh4.url(kTlsHost), [&] { return static_cast<int>(doh4.requests().size()); }},
      {Proto::doh, "::1", doh6.url(kTlsHost), [&] { return static_cast<int>(doh6.requests().size()); }},
      {Proto::doq, kDoqIP, "", [&] { return doq.queries(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(protoId(c.proto)) + " " + c.ip);
    target t;
    t.proto = c.proto;
    t.ip = c.ip;
    t.host = kTlsHost;
    t.url = c.url;
    t.c = newClient(t);
    ASSERT_NE(t.c, nullptr);

    auto hs = t.c->connect(Context::background().withTimeout(kLong));
    ASSERT_TRUE(hs) << hs.error().text;
    // Only UDP has no set-up to measure.
    if (t.proto == Proto::udp) {
      EXPECT_EQ(hs->total, 0);
    } else {
      EXPECT_GT(hs->total, 0);
    }

    const int before = c.served();
    answer a = ask(t, Context::background(), "www.lab.test", kTypeA, kLong);
    ASSERT_TRUE(a.ok()) << a.err->text;
    EXPECT_EQ(a.rcode, kRcodeNoError);
    EXPECT_EQ(a.addrs, std::vector<std::string>{"192.0.2.1"});
    EXPECT_GT(a.rtt, 0);
    EXPECT_EQ(c.served(), before + 1) << "the query reached another server";
    t.c->close();
  }

  // The DoT client named the host and offered "dot"; the plain TCP client did
  // not speak TLS at all (its query arrived on the "tcp" listener above).
  bool sawDot = false;
  for (const auto& r : plain.log()) {
    if (r.transport != "tls") continue;
    sawDot = true;
    EXPECT_EQ(r.sni, kTlsHost);
    EXPECT_EQ(r.alpn, "dot");
  }
  EXPECT_TRUE(sawDot);
  // DoH goes out as HTTP/2 to the URL's host and path, whatever the address.
  for (const DohServer* s : {&doh4, &doh6}) {
    const auto reqs = s->requests();
    ASSERT_FALSE(reqs.empty());
    const auto& r = reqs.back();
    EXPECT_EQ(r.proto, "h2");
    EXPECT_EQ(r.sni, kTlsHost);
    EXPECT_EQ(r.path, "/dns-query");
  }
  // DoQ queries carry ID 0.
  for (auto id : doq.queryIds()) EXPECT_EQ(id, 0);
}

}  // namespace
}  // namespace tovarix
