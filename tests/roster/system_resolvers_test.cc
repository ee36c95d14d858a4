#include "roster/system_resolvers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/dns_servers.h"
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

}  // namespace
}  // namespace tovarix
