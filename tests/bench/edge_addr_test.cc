/*
 * Checks how an address is sorted into blocked, not public or fit to connect to, and how the text
 * that lists the allowed blocks is parsed. The table tests pair an input with its expected result,
 * and the classifying one parses its own allow list for each row. The last test puts the same
 * classifier to work with the list set at build time.
 */
#include "bench/edge_addr.h"

#include <gtest/gtest.h>

#include "core/build_settings.h"

namespace tovarix {
namespace {

// A list that does not parse fails the test but yields no blocks, so the remaining rows still run.
// The error is read only on failure, since the message after EXPECT_TRUE is not evaluated
// otherwise.
std::vector<IPPrefix> blocks(std::string_view text) {
  auto p = parsePrefixes(text);
  EXPECT_TRUE(p) << text << ": " << p.error().text;
  return p ? *p : std::vector<IPPrefix>{};
}

TEST(EdgeAddr, ClassifiesEveryRangeAndItsMappedForm) {
  using enum edgeAddrUse;
  struct Case { const char* addr; const char* allow; edgeAddrUse want; };
  const Case cases[] = {
      // A filtering resolver's answer, whatever the build allows.
      {"0.0.0.0", "", blocked}, {"::", "", blocked}, {"::ffff:0.0.0.0", "", blocked},
      {"0.0.0.0", "0.0.0.0/0", blocked}, {"::", "::/0", blocked},
      // Never connected to.
      {"0.1.2.3", "", notPublic},       {"127.0.0.1", "", notPublic},     {"127.255.255.254", "", notPublic},
      {"::1", "", notPublic},           {"10.0.0.1", "", notPublic},      {"172.16.0.1", "", notPublic},
      {"172.31.255.255", "", notPublic}, {"192.168.1.1", "", notPublic},  {"100.64.0.1", "", notPublic},
      {"100.127.255.255", "", notPublic}, {"169.254.10.1", "", notPublic}, {"224.0.0.251", "", notPublic},
      {"239.255.255.255", "", notPublic}, {"240.0.0.1", "", notPublic},   {"255.255.255.255", "", notPublic},
      {"198.18.0.1", "", notPublic},    {"fe80::1", "", notPublic},       {"febf::1", "", notPublic},
      {"ff02::1", "", notPublic},       {"fc00::1", "", notPublic},       {"fdff::1", "", notPublic},
      {"::ffff:127.0.0.1", "", notPublic}, {"::ffff:10.1.2.3", "", notPublic}, {"::ffff:169.254.0.1", "", notPublic},
      // Public.
      {"23.45.67.89", "", connect},     {"172.32.0.1", "", connect},      {"100.128.0.1", "", connect},
      {"11.0.0.1", "", connect},        {"2606:4700::1111", "", connect}, {"::ffff:23.45.67.89", "", connect},
      // Allowed blocks, as narrow as they are written.
      {"127.0.9.5", "127.0.9.0/24", connect}, {"::ffff:127.0.9.5", "127.0.9.0/24", connect},
      {"127.0.10.1", "127.0.9.0/24", notPublic}, {"127.0.0.1", "127.0.9.0/24", notPublic},
      {"::1", "127.0.9.0/24, ::1", connect}, {"10.1.2.3", "0.0.0.0/0", connect},
  };
  for (const auto& c : cases) {
    auto ip = parseIP(c.addr);
    ASSERT_TRUE(ip) << c.addr;
    EXPECT_EQ(edgeAddrUseOf(*ip, blocks(c.allow)), c.want) << c.addr << " allowing \"" << c.allow << "\"";
  }
}

TEST(EdgeAddr, ParsesBlockListsAndNamesABadEntry) {
  struct Case { const char* text; std::size_t count; const char* err; };
  // Blank text is a list of no blocks, but an empty entry between two commas is an error. A bare
  // address such as ::1 counts as one block, spaces around entries are ignored, and one bad entry
  // fails the whole list. Prefix lengths stop at 32 for IPv4 and 128 for IPv6, hence the rows with
  // 33 and 129.
  const Case cases[] = {
      {"", 0, ""},
      {"  ", 0, ""},
      {"127.0.9.0/24", 1, ""},
      {"127.0.9.0/24, ::1 ,2001:db8::/32", 3, ""},
      {"127.0.9.0/33", 0, "not an address block: \"127.0.9.0/33\""},
      {"::/129", 0, "not an address block: \"::/129\""},
      {"127.0.9.0/24,,::1", 0, "not an address block: \"\""},
      {"127.0.9.0/", 0, "not an address block: \"127.0.9.0/\""},
      {"127.0.9.0/x", 0, "not an address block: \"127.0.9.0/x\""},
      {"fe80::1%lo/64", 0, "not an address block: \"fe80::1%lo/64\""},
      {"lab.test", 0, "not an address block: \"lab.test\""},
  };
  for (const auto& c : cases) {
    auto p = parsePrefixes(c.text);
    // An empty err marks a row that must parse; the test looks at its first character, which is
    // then the terminating zero.
    if (*c.err) {
      ASSERT_FALSE(p) << c.text;
      EXPECT_EQ(p.error().text, c.err) << c.text;
    } else {
      ASSERT_TRUE(p) << c.text << ": " << p.error().text;
      EXPECT_EQ(p->size(), c.count) << c.text;
    }
  }
}

// The test build allows the lab's edge block and nothing more of loopback.
TEST(EdgeAddr, TheBuildsBlocksAreTheLabsAlone) {
  // Parsing the build's text first gives a clear failure that shows the text, before any verdict
  // that depends on it.
  ASSERT_TRUE(parsePrefixes(edgeAllow)) << edgeAllow;
  for (auto [addr, want] : {std::pair{"127.0.9.1", edgeAddrUse::connect}, {"127.0.0.1", edgeAddrUse::notPublic}})
    EXPECT_EQ(edgeAddrUseOf(*parseIP(addr), edgeAllowed()), want) << addr;
}

}  // namespace
}  // namespace tovarix
