#include "platform/dns_doh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovarix {
namespace {

std::vector<std::string> describe(const std::vector<serverDoh>& v) {
  std::vector<std::string> out;
  for (const auto& s : v) out.push_back(s.server + " " + s.tmpl + " " + std::to_string(s.flags));
  return out;
}

TEST(InterfaceDoh, JoinsPropertiesToTheirServersByPosition) {
  struct Case {
    const char* nameServers;
    std::vector<indexedDoh> props;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {{0, "https://a.example/q", 2}}, {}},
      {"192.0.2.1", {}, {}},
      {"192.0.2.1,192.0.2.2", {{1, "https://b.example/q", 2}, {0, "", 1}},
       {"192.0.2.2 https://b.example/q 2", "192.0.2.1  1"}},
      // Separators as the system writes them, repeated or trailing.
      {" 192.0.2.1 ;; 2001:db8::53 ,", {{0, "", 1}, {1, "https://c.example/q", 6}},
       {"192.0.2.1  1", "2001:db8::53 https://c.example/q 6"}},
      {"192.0.2.1 192.0.2.2", {{2, "https://gone.example/q", 2}, {4294967295u, "", 1}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(interfaceDoh(c.nameServers, c.props)), c.want) << c.nameServers;
}

}  // namespace
}  // namespace tovarix
