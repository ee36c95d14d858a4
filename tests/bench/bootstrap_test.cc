// Bootstrap lookups against the lab's table resolver and its two loopback
// DoH resolvers; nothing here asks the machine's own DNS servers.
#include "bench/bootstrap.h"

#include <gtest/gtest.h>

#include "support/lab.h"

namespace tovarix {
namespace {

using testing::bootAnswer;
using testing::Lab;

constexpr const char* kHost = "dot.lab.test";

TEST(LookupHost, SourcesAndAcceptableAddresses) {
  using Addrs = std::vector<std::string>;
  struct Case {
    const char* name;
    bool v6;
    std::optional<Addrs> system;  // nullopt: the system resolver fails
    bootAnswer doh1, doh2;
    const char* want;
    bool dohAsked;
  };
  const Case cases[] = {
      {"first acceptable system address", false, Addrs{"192.168.1.10", "198.51.100.20"}, {}, {}, "198.51.100.20", false},
      {"mapped address becomes IPv4", false, Addrs{"::ffff:203.0.113.7"}, {}, {}, "203.0.113.7", false},
      {"proxy range refused, DoH answers", false, Addrs{"198.18.0.5"}, {{"203.0.113.9"}}, {}, "203.0.113.9", true},
      {"first DoH empty, second public", false, std::nullopt, {}, {{"203.0.113.10"}}, "203.0.113.10", true},
      {"DoH skips private addresses", false, std::nullopt, {.fail = true}, {{"10.0.0.1", "203.0.113.11"}},
       "203.0.113.11", true},
      {"IPv6 from DoH", true, Addrs{}, {{"2001:db8::53"}}, {.fail = true}, "2001:db8::53", true},
      {"DoH address kept as answered", true, std::nullopt, {{"::ffff:203.0.113.7"}}, {.fail = true},
       "::ffff:203.0.113.7", true},
      {"IPv6 nowhere", true, std::nullopt, {.fail = true}, {.fail = true}, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lab lab({.origin = false, .doq = false});
    if (c.system) lab.setSystem(kHost, *c.system);
    lab.setBootstrap(1, kHost, c.doh1);
    lab.setBootstrap(2, kHost, c.doh2);
    EXPECT_EQ(lookupHost(Context::background(), kHost, c.v6), c.want);
    EXPECT_EQ(lab.systemCalls(kHost), 1);
    EXPECT_EQ(lab.bootstrapRequests(1) + lab.bootstrapRequests(2) > 0, c.dohAsked);
  }
}

TEST(LookupHosts, OneLookupPerHostAndLookupWord) {
  Lab lab({.origin = false, .doq = false});
  lab.setSystem(kHost, std::vector<std::string>{"198.51.100.20"});
  auto make = [](Proto proto, const char* host, const char* ip) {
    auto t = std::make_unique<target>();
    t->proto = proto;
    t->host = host;
    t->ip = ip;
    return t;
  };
  std::vector<std::unique_ptr<target>> owned;
  owned.push_back(make(Proto::dot, kHost, ""));
  owned.push_back(make(Proto::doq, kHost, ""));
  owned.push_back(make(Proto::dot, "gone.lab.test", ""));
  owned.push_back(make(Proto::dot, "listed.lab.test", "192.0.2.7"));  // has an address: no lookup
  std::vector<target*> ts;
  for (auto& t : owned) ts.push_back(t.get());

  lookupHosts(Context::background(), ts, false);
  EXPECT_EQ(ts[0]->ip, "198.51.100.20");
  EXPECT_EQ(ts[1]->ip, "198.51.100.20");
  EXPECT_EQ(ts[0]->err, "");
  EXPECT_EQ(lab.systemCalls(kHost), 1) << "one lookup for both targets";
  EXPECT_EQ(ts[2]->ip, "");
  EXPECT_EQ(ts[2]->err, "lookup");
  EXPECT_EQ(ts[3]->ip, "192.0.2.7");
  EXPECT_EQ(lab.systemCalls("listed.lab.test"), 0);
}

TEST(LookupHosts, CancelledRunEndsEveryHostWithLookup) {
  Lab lab({.origin = false, .doq = false});
  lab.setBootstrap(1, kHost, {{"203.0.113.9"}});
  Context ctx = Context::background().withCancel();
  ctx.cancel();
  target t;
  t.proto = Proto::dot;
  t.host = kHost;
  const Nanos start = monoNow();
  lookupHosts(ctx, {&t}, false);
  EXPECT_EQ(t.err, "lookup");
  EXPECT_LT(monoNow() - start, 500 * kMillisecond);
}

}  // namespace
}  // namespace tovarix
