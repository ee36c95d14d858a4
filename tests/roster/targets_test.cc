#include "roster/targets.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

list fixture() {
  list l;
  resolver a;
  a.ID = "alpha";
  a.Group = "global";
  a.UDP = {"192.0.2.1", "192.0.2.2"};
  a.UDP6 = {"2001:db8::1"};
  a.DoT = endpoint{"dot.alpha.test", "", {}, {}};
  a.DoH = endpoint{"", "https://doh.alpha.test:8443/dns-query", {"192.0.2.9"}, {"2001:db8::9"}};
  resolver v4only;
  v4only.ID = "v4only";
  v4only.Group = "cn";
  v4only.UDP = {"192.0.2.3"};
  v4only.DoQ = endpoint{"doq.v4only.test", "", {}, {}};
  resolver encOnly;
  encOnly.ID = "enc";
  encOnly.Group = "region";
  encOnly.DoT = endpoint{"dot.enc.test", "", {}, {}};
  encOnly.DoH = endpoint{"", "https://enc.test", {}, {}};
  l.Resolvers = {a, v4only, encOnly};
  return l;
}

std::vector<std::string> describe(const std::vector<std::unique_ptr<target>>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t->r->ID + "/" + std::string(protoId(t->proto)) + "/" + t->ip + "/" + t->host);
  return out;
}

TEST(BuildTargets, SelectsByIdsGroupsProtosAndFamily) {
  const list l = fixture();
  struct Case {
    const char* name;
    runOpts opts;
    std::vector<std::string> want;
  };
  auto opts = [](std::vector<std::string> ids, std::vector<std::string> groups, std::vector<Proto> protos,
                 bool v6) {
    runOpts o;
    o.resolvers = std::move(ids);
    o.groups = std::move(groups);
    o.protos = std::move(protos);
    o.v6 = v6;
    return o;
  };
  const Case cases[] = {
      {"all v4",
       opts({}, {}, allProtos, false),
       {"alpha/udp/192.0.2.1/", "alpha/tcp/192.0.2.1/", "alpha/dot//dot.alpha.test", "alpha/doh/192.0.2.9/doh.alpha.test",
        "v4only/udp/192.0.2.3/", "v4only/tcp/192.0.2.3/", "v4only/doq//doq.v4only.test", "enc/dot//dot.enc.test",
        "enc/doh//enc.test"}},
      {"v6 drops v4-only plain targets",
       opts({"v4only"}, {}, allProtos, true),
       {"v4only/doq//doq.v4only.test"}},
      {"doh before udp in requested order",
       opts({"ALPHA"}, {}, {Proto::doh, Proto::udp}, false),
       {"alpha/doh/192.0.2.9/doh.alpha.test", "alpha/udp/192.0.2.1/"}},
      {"repeated protocol gives two targets",
       opts({"alpha"}, {}, {Proto::udp, Proto::udp}, true),
       {"alpha/udp/2001:db8::1/", "alpha/udp/2001:db8::1/"}},
      {"both filters must pass", opts({"alpha"}, {"cn"}, allProtos, false), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(buildTargets(l, {}, c.opts)), c.want) << c.name;
}

TEST(BuildTargets, SystemResolversComeFirstAndIgnoreFilters) {
  const list l = fixture();
  resolver sys;
  sys.ID = "system";
  sys.Group = "system";
  sys.UDP = {"198.51.100.1"};
  const std::vector<resolver> system = {sys};  // targets refer to it: it must outlive them
  runOpts o;
  o.groups = {"cn"};
  o.protos = allProtos;
  auto ts = buildTargets(l, system, o);
  ASSERT_GE(ts.size(), 2u);
  EXPECT_EQ(describe(ts)[0], "system/udp/198.51.100.1/");
  EXPECT_EQ(describe(ts)[1], "system/tcp/198.51.100.1/");
  EXPECT_EQ(ts[2]->r->ID, "v4only");
  o.protos = {Proto::dot, Proto::doh, Proto::doq};
  EXPECT_EQ(buildTargets(l, system, o).front()->r->ID, "v4only");
}

// DoH3 is the DoH endpoint over HTTP/3: only where the list marks it, only
// when asked for, and at the DoH target's URL, address and port.
TEST(BuildTargets, DoH3OnlyWhereMarkedAndAsked) {
  list l = fixture();
  l.Resolvers[0].DoH->H3 = true;  // alpha; enc's DoH is unmarked
  struct Case {
    const char* name;
    std::vector<Proto> protos;
    bool v6;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"default set has none", allProtos, false,
       {"alpha/udp/192.0.2.1/", "alpha/tcp/192.0.2.1/", "alpha/dot//dot.alpha.test",
        "alpha/doh/192.0.2.9/doh.alpha.test", "v4only/udp/192.0.2.3/", "v4only/tcp/192.0.2.3/",
        "v4only/doq//doq.v4only.test", "enc/dot//dot.enc.test", "enc/doh//enc.test"}},
      {"beside doh, marked only", {Proto::doh, Proto::doh3}, false,
       {"alpha/doh/192.0.2.9/doh.alpha.test", "alpha/doh3/192.0.2.9/doh.alpha.test", "enc/doh//enc.test"}},
      {"alone, IPv6", {Proto::doh3}, true, {"alpha/doh3/2001:db8::9/doh.alpha.test"}},
  };
  for (const auto& c : cases) {
    runOpts o;
    o.protos = c.protos;
    o.v6 = c.v6;
    EXPECT_EQ(describe(buildTargets(l, {}, o)), c.want) << c.name;
  }
  runOpts o;
  o.protos = {Proto::doh, Proto::doh3};
  auto ts = buildTargets(l, {}, o);
  ASSERT_GE(ts.size(), 2u);
  EXPECT_EQ(ts[1]->url, ts[0]->url);
  EXPECT_EQ(ts[1]->port(), "8443");
}

TEST(TargetPort, FollowsProtocolAndURL) {
  struct Case { Proto proto; const char* url; const char* port; const char* host; };
  const Case cases[] = {
      {Proto::udp, "", "53", ""},
      {Proto::tcp, "", "53", ""},
      {Proto::dot, "", "853", ""},
      {Proto::doq, "", "853", ""},
      {Proto::doh, "https://dns.test/dns-query", "443", "dns.test"},
      {Proto::doh, "https://dns.test:8443/dns-query", "8443", "dns.test"},
      {Proto::doh, "https://dns.test", "443", "dns.test"},
      {Proto::doh, "https://[2001:db8::1]:444/q", "444", "2001:db8::1"},
      {Proto::doh, "https://[2001:db8::1]/q", "443", "[2001:db8::1]"},
      {Proto::doh3, "https://dns.test/dns-query", "443", "dns.test"},
      {Proto::doh3, "https://dns.test:8443/dns-query", "8443", "dns.test"},
  };
  for (const auto& c : cases) {
    destination d;
    d.proto = c.proto;
    d.url = c.url;
    EXPECT_EQ(d.port(), c.port) << protoId(c.proto) << " " << c.url;
    if (*c.url) {
      EXPECT_EQ(urlHost(c.url), c.host) << c.url;
    }
  }
}

TEST(BuildTargets, AnAddressMayCarryItsOwnPort) {
  list l;
  resolver r;
  r.ID = "found";
  r.UDP = {"127.0.0.2:5353"};
  r.UDP6 = {"[::1]:5353"};
  r.DoT = endpoint{"dot.found.test", "", {"127.0.0.3:8853"}, {"2001:db8::3"}};
  l.Resolvers = {r};
  struct Case { bool v6; Proto proto; const char* ip; const char* port; };
  const Case cases[] = {
      {false, Proto::udp, "127.0.0.2", "5353"},
      {false, Proto::tcp, "127.0.0.2", "5353"},
      {false, Proto::dot, "127.0.0.3", "8853"},
      {true, Proto::udp, "::1", "5353"},
      {true, Proto::dot, "2001:db8::3", "853"},  // a bare IPv6 address has no port
  };
  for (const auto& c : cases) {
    runOpts o;
    o.v6 = c.v6;
    o.protos = {c.proto};
    auto ts = buildTargets(l, {}, o);
    ASSERT_EQ(ts.size(), 1u) << protoId(c.proto);
    EXPECT_EQ(ts[0]->ip, c.ip) << protoId(c.proto);
    EXPECT_EQ(ts[0]->port(), c.port) << protoId(c.proto);
  }
}

}  // namespace
}  // namespace tovarix
