/*
 * Runs realAddr over a table of strings, with neighbours on both sides of several range ends, so a
 * range drawn too wide or too narrow fails.
 */
#include "bench/real_addr.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

TEST(RealAddr, RefusesSpecialRanges) {
  struct Case { const char* addr; bool want; };
  const Case cases[] = {
      {"", false}, {"dns.google", false}, {"1.2.3", false},
      {"8.8.8.8", true}, {"198.51.100.20", true}, {"2606:4700::1111", true},
      {"10.1.2.3", false}, {"172.16.0.1", false}, {"172.31.255.255", false}, {"172.32.0.1", true},
      {"192.168.1.10", false}, {"fc00::1", false}, {"fdff::1", false},
      {"127.0.0.1", false}, {"::1", false}, {"0.0.0.0", false}, {"::", false}, {"0.1.2.3", false},
      {"240.0.0.1", false}, {"255.255.255.255", false},
      {"169.254.1.1", false}, {"fe80::1", false}, {"febf::1", false}, {"fec0::1", true},
      {"224.0.0.1", false}, {"239.255.255.255", false}, {"ff02::1", false},
      {"198.18.0.5", false}, {"198.19.255.255", false}, {"198.20.0.1", true},
      {"100.64.0.1", false}, {"100.127.255.255", false}, {"100.128.0.1", true},
      {"::ffff:192.168.1.1", false}, {"::ffff:203.0.113.7", true},
      {"64:ff9b::c612:1", true},  // the IPv4-only ranges are never applied to IPv6
  };
  for (const auto& c : cases) EXPECT_EQ(realAddr(c.addr), c.want) << c.addr;
}

}  // namespace
}  // namespace tovarix
