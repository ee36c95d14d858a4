#include "roster/system_resolvers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/dns_servers.h"
#include "roster/system_doh.h"
#include "roster/targets.h"
#include "support/paths.h"

namespace tovarix {
namespace {

std::vector<std::string> addrs(const std::vector<resolver>& rs, bool v6) {
  std::vector<std::string> out;
  for (const auto& r : rs) {
    EXPECT_EQ(r.ID, "system");
    EXPECT_EQ(r.Group, "system");
    EXPECT_TRUE(!r.DoT && !r.DoH && !r.DoQ);
    const auto& v = v6 ? r.UDP6 : r.UDP;
    EXPECT_EQ(v.size(), 1u);
    EXPECT_TRUE((v6 ? r.UDP : r.UDP6).empty());
    out.push_back(v.empty() ? "" : v[0]);
  }
  return out;
}

TEST(SystemResolvers, FiltersAndCapsAddresses) {
  list l;
  resolver pub;
  pub.UDP = {"1.1.1.1"};
  pub.UDP6 = {"2606:4700:4700::1111"};
  l.Resolvers = {pub};
  struct Case {
    const char* name;
    std::vector<std::string> servers;
    bool v6;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"list address skipped", {"1.1.1.1", "192.168.1.1"}, false, {"192.168.1.1"}},
      {"loopback and unspecified skipped", {"127.0.0.1", "::1", "0.0.0.0", "10.0.0.1"}, false, {"10.0.0.1"}},
      {"family matched, v4", {"2001:db8::53", "192.168.1.1"}, false, {"192.168.1.1"}},
      {"family matched, v6", {"2001:db8::53", "192.168.1.1", "2606:4700:4700::1111"}, true, {"2001:db8::53"}},
      {"mapped counts as IPv4", {"::ffff:192.0.2.7"}, false, {"192.0.2.7"}},
      {"mapped skipped in v6 run", {"::ffff:192.0.2.7"}, true, {}},
      {"at most two, duplicates kept", {"192.0.2.1", "192.0.2.1", "192.0.2.3"}, false, {"192.0.2.1", "192.0.2.1"}},
      {"canonical form", {"2001:DB8:0:0::1"}, true, {"2001:db8::1"}},
      {"garbage skipped", {"not-an-ip", "192.0.2.9"}, false, {"192.0.2.9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(addrs(systemResolversFrom(l, c.v6, c.servers), c.v6), c.want) << c.name;
}

// The reports word the name in their own language (report/shown_name.h).
TEST(SystemResolvers, NameIsTheAddress) {
  auto rs = systemResolversFrom(list{}, false, {"192.168.1.1"});
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].Name, "192.168.1.1");
}

// A system DoH target goes to the server's own address with the template's
// host as TLS name, beside its plain targets; a server the list already
// measures, or one not chosen, gets none.
TEST(SystemResolvers, SystemDohBecomesATargetAtTheServersAddress) {
  list l;
  resolver pub;
  pub.UDP = {"192.0.2.1"};
  l.Resolvers = {pub};
  const dohSettings doh{{{"192.0.2.1", "https://listed.example/q", kDohOwnTemplate},
                         {"192.0.2.53", "https://own.example:8443/dns-query{?dns}", kDohOwnTemplate},
                         {"2001:db8::53", "", kDohTemplateFromSystemList},
                         {"198.51.100.9", "https://third.example/q", kDohOwnTemplate}},
                        {{"2001:db8::53", "https://known6.example/dns-query"}}};
  const std::vector<std::string> servers = {"192.0.2.1", "192.0.2.53", "2001:db8::53", "192.0.2.54", "198.51.100.9"};
  struct Case {
    bool v6;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {false,
       {"udp 192.0.2.53  ", "doh 192.0.2.53 own.example https://own.example:8443/dns-query", "udp 192.0.2.54  "}},
      {true, {"udp 2001:db8::53  ", "doh 2001:db8::53 known6.example https://known6.example/dns-query"}},
  };
  for (const auto& c : cases) {
    const auto system = systemResolversFrom(l, c.v6, servers, doh);
    runOpts opts;
    opts.protos = {Proto::udp, Proto::doh, Proto::doh3};
    opts.v6 = c.v6;
    opts.resolvers = {"none"};  // the list's own resolvers stay out
    std::vector<std::string> got;
    for (const auto& t : buildTargets(l, system, opts))
      got.push_back(std::string(protoId(t->proto)) + " " + t->ip + " " + t->host + " " + t->url);
    EXPECT_EQ(got, c.want) << "v6 " << c.v6;
  }
}

}  // namespace
}  // namespace tovarix
