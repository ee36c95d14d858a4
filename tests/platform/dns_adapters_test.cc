#include "platform/dns_adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovarix {
namespace {

IPAddr ip(const char* text) { return *parseIP(text); }

TEST(AdapterServers, WalksUpAdaptersInOrder) {
  constexpr std::uint32_t up = 1, down = 2, ethernet = 6, loopback = 24;
  const std::vector<adapterInfo> adapters = {
      {down, ethernet, {ip("192.0.2.1")}},
      {up, loopback, {ip("127.0.0.1"), ip("::1")}},
      {up, ethernet, {ip("192.0.2.53"), std::nullopt, ip("fec0:0:0:ffff::1"), ip("2001:db8::53"), ip("192.0.2.53")}},
      {up, 71 /* wireless */, {ip("fe80::1"), ip("febf::1"), ip("::ffff:198.51.100.7")}},
      {up, ethernet, {}},
  };
  // Zones cannot reach the result: the decoded list carries none. Duplicates
  // stay; fec0::/10 goes, its neighbour febf:: below it does not.
  const std::vector<std::string> want = {"192.0.2.53", "2001:db8::53", "192.0.2.53",
                                         "fe80::1",    "febf::1",      "::ffff:198.51.100.7"};
  EXPECT_EQ(adapterServers(adapters), want);
}

TEST(AdapterServers, SiteLocalRangeIsExactlyFec0Slash10) {
  struct Case {
    const char* addr;
    bool kept;
  };
  const Case cases[] = {{"fec0::1", false},  {"feff:ffff::1", false}, {"febf::1", true},
                        {"ff00::1", true},   {"fe80::1", true},       {"254.192.0.1", true}};
  for (const auto& c : cases) {
    auto got = adapterServers({{1, 6, {ip(c.addr)}}});
    EXPECT_EQ(got.size(), c.kept ? 1u : 0u) << c.addr;
  }
}

TEST(AdapterQuery, GrowsTheBufferAsAskedAtMostThreeTimes) {
  struct Case {
    const char* name;
    std::vector<unsigned long> answers;  // one per call: 0 done, 111 overflow, other error
    bool filled;
    int calls;
  };
  const Case cases[] = {
      {"first call fits", {0}, true, 1},
      {"one overflow", {111, 0}, true, 2},
      {"two overflows", {111, 111, 0}, true, 3},
      {"three overflows give nothing", {111, 111, 111, 0}, false, 3},
      {"other error gives nothing", {87}, false, 1},
      {"no data", {232}, false, 1},
  };
  for (const auto& c : cases) {
    std::vector<unsigned long> sizes;
    int calls = 0;
    auto got = adapterQuery([&](std::uint8_t*, unsigned long* size) {
      sizes.push_back(*size);
      unsigned long rc = c.answers[calls++];
      if (rc == 111) *size += 1000 * calls;
      return rc;
    });
    EXPECT_EQ(got.has_value(), c.filled) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes[0], 15000u) << c.name;
    for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], sizes[i - 1] + 1000 * i) << c.name;
    if (got) EXPECT_EQ(got->size(), sizes.back()) << c.name;
  }
}

}  // namespace
}  // namespace tovarix
