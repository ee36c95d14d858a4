/*
 * Checks how readCandidates() turns address lines, CSV, Markdown, stamp lines or a list document
 * into resolvers of one address family. Sources go in as text, and the resulting set is compared
 * as one string per resolver, next to its counts of other-family, unsupported, bad and duplicate
 * entries. Further tests cover the sources it refuses, the limits on size and number, and a
 * candidate's way back through parseList().
 */
#include "roster/candidates.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "support/stamp_encoder.h"

namespace tovarix {
namespace {

using testing::dnscryptStamp;
using testing::dohStamp;
using testing::dotStamp;
using testing::plainStamp;

// A literal stamp, unlike those from the encoder helpers, so a mistake shared by encoder and
// reader would still show in the Markdown case.
constexpr std::string_view kRealDoH = "sdns://AgcAAAAAAAAADTIxNy4xNjkuMjAuMjIADWRucy5hYS5uZXQudWsKL2Rucy1xdWVyeQ";

// One line per resolver, so a table can hold what a set should be.
std::string describe(const resolver& r) {
  // Empty fields and the group "discovered" are left out, so a short expected string also claims
  // that the rest is absent. The list entry with group "big" is expected without a group, which
  // means that reading replaces it. Endpoints print URL and Host joined, and the expected strings
  // show one of them per endpoint.
  std::string s = r.ID + " \"" + r.Name + "\"";
  if (r.Group != "discovered") s += " group=" + r.Group;
  if (!r.UDP.empty()) s += " udp=" + joinText(r.UDP, ",");
  if (!r.UDP6.empty()) s += " udp6=" + joinText(r.UDP6, ",");
  auto ep = [&](const char* what, const std::optional<endpoint>& e) {
    if (!e) return;
    s += std::string(" ") + what + "=" + e->URL + e->Host;
    if (!e->IPs.empty()) s += " ips=" + joinText(e->IPs, ",");
    if (!e->IPs6.empty()) s += " ips6=" + joinText(e->IPs6, ",");
  };
  ep("doh", r.DoH);
  ep("dot", r.DoT);
  ep("doq", r.DoQ);
  return s;
}

std::vector<std::string> describe(const candidateSet& set) {
  std::vector<std::string> out;
  for (const auto& r : set.resolvers) out.push_back(describe(r));
  return out;
}

TEST(ReadCandidates, ReadsEachForm) {
  const std::string lines =
      "# open resolvers\n\n1.2.3.4\n1.2.3.4:5353\n[2001:db8::1]:5353\n2001:DB8::2\n9.9.9.9:53  # port 53\n"
      "::ffff:8.8.8.8\n";
  const std::string csv =
      "ip_address,name,as_number,as_org,country_code,city,version,error,dnssec,reliability,checked_at,created_at\n"
      "1.1.1.1,one.one.one.one,13335,\"Cloudflare, Inc.\",US,,,,true,1.00,2026-01-01,2020-01-01\r\n"
      "2606:4700:4700::1111,,13335,\"Cloudflare, Inc.\",US,,,,true,1.00,,\r\n";
  const std::string csvLater = "name,\"as_org\",IP_Address\n\"a, b\",\"x, \"\"y\"\"\",8.8.4.4\n";
  const std::string markdown = "# public-resolvers\n\nA list of resolvers.\n\n## aa-uk\nNon-logging, `sdns://` links.\n\n" +
                               std::string(kRealDoH) + "\n\n## crypt-only\n\n" + dnscryptStamp("1.2.3.4") +
                               "\n\n## v6-doh\n\n" + dohStamp("[2001:db8::5]", "v6.example", "/dns-query") +
                               "\n\n## by-name\n\nText (" + dohStamp("", "name.example:8443", "/q", {"9.9.9.9"}) +
                               ") in a line.\n" + dotStamp(3, "5.6.7.8", "tls.example") + "\n";
  const std::string stamps = dotStamp(3, "1.2.3.4", "dot.example") + "\n" + dotStamp(4, "1.2.3.4:8853", "q.example") +
                             "\n" + plainStamp("9.9.9.9") + "\n" + dotStamp(3, "", "named.example") + "\n" +
                             dotStamp(4, "[2001:db8::9]", "q6.example") + "\n" +
                             dotStamp(3, "1.2.3.5", "tls.example:8853") + "\n";
  // Own ids are kept, but the third entry, whose id differs from the first only in case, becomes
  // d1 and keeps Q9 as its name. The second has only IPv6 addresses, so for IPv4 it is dropped
  // despite its DoH URL.
  const std::string listDoc = R"({"version": 1, "names": ["a"], "nxzone": "nx", "resolvers": [
      {"id": "q9", "name": "Quad9", "group": "big", "udp": ["9.9.9.9"], "udp6": ["2620:fe::fe"],
       "dot": {"host": "dns.quad9.net", "ips": ["9.9.9.9"], "ips6": ["2620:fe::fe"]}},
      {"id": "six", "udp6": ["2001:db8::53"], "doh": {"url": "https://six.example/q", "ips6": ["2001:db8::53"]}},
      {"id": "Q9", "udp": ["9.9.9.10"], "doh": {"url": "https://n.example/q"}}]})";

  struct Case {
    const char* what;
    std::string in;
    bool v6;
    std::vector<std::string> want;
    std::int64_t otherFamily, unsupported;
  };
  // Most sources are read once per family, and what one reading keeps the other mostly counts as
  // other family: the address lines give 4 and 2, then 2 and 4. Entries with a host name but no
  // address are kept in both.
  const Case cases[] = {
      {"address lines, IPv4", lines, false,
       {"d1 \"1.2.3.4\" udp=1.2.3.4", "d2 \"1.2.3.4:5353\" udp=1.2.3.4:5353", "d3 \"9.9.9.9\" udp=9.9.9.9",
        "d4 \"8.8.8.8\" udp=8.8.8.8"},
       2, 0},
      {"address lines, IPv6", lines, true,
       {"d1 \"[2001:db8::1]:5353\" udp6=[2001:db8::1]:5353", "d2 \"2001:db8::2\" udp6=2001:db8::2"}, 4, 0},
      {"CSV", csv, false, {"d1 \"1.1.1.1\" udp=1.1.1.1"}, 1, 0},
      {"CSV, IPv6", csv, true, {"d1 \"2606:4700:4700::1111\" udp6=2606:4700:4700::1111"}, 1, 0},
      {"CSV, column not first", csvLater, false, {"d1 \"8.8.4.4\" udp=8.8.4.4"}, 0, 0},
      {"Markdown", markdown, false,
       {"d1 \"aa-uk\" doh=https://dns.aa.net.uk/dns-query ips=217.169.20.22",
        "d2 \"by-name\" doh=https://name.example:8443/q", "d3 \"by-name\" dot=tls.example ips=5.6.7.8"},
       1, 1},
      {"Markdown, IPv6", markdown, true,
       {"d1 \"v6-doh\" doh=https://v6.example/dns-query ips6=2001:db8::5",
        "d2 \"by-name\" doh=https://name.example:8443/q"},
       2, 1},
      {"stamp lines", stamps, false,
       {"d1 \"dot.example\" dot=dot.example ips=1.2.3.4", "d2 \"q.example\" doq=q.example ips=1.2.3.4:8853",
        "d3 \"9.9.9.9\" udp=9.9.9.9", "d4 \"named.example\" dot=named.example",
        "d5 \"tls.example\" dot=tls.example ips=1.2.3.5:8853"},
       1, 0},
      {"stamps and addresses in one file", "127.0.0.1\n" + dotStamp(3, "1.2.3.4", "dot.example") + "\n192.0.2.1:5353\n",
       false,
       {"d1 \"127.0.0.1\" udp=127.0.0.1", "d2 \"dot.example\" dot=dot.example ips=1.2.3.4",
        "d3 \"192.0.2.1:5353\" udp=192.0.2.1:5353"},
       0, 0},
      {"stamp lines, IPv6", stamps, true,
       {"d1 \"named.example\" dot=named.example", "d2 \"q6.example\" doq=q6.example ips6=2001:db8::9"}, 4, 0},
      {"own list", listDoc, false,
       {"q9 \"Quad9\" udp=9.9.9.9 dot=dns.quad9.net ips=9.9.9.9", "d1 \"Q9\" udp=9.9.9.10 doh=https://n.example/q"}, 1,
       0},
      {"own list, IPv6", listDoc, true,
       {"q9 \"Quad9\" udp6=2620:fe::fe dot=dns.quad9.net ips6=2620:fe::fe",
        "six \"six\" udp6=2001:db8::53 doh=https://six.example/q ips6=2001:db8::53",
        "d1 \"Q9\" doh=https://n.example/q"},
       0, 0},
  };
  for (const auto& c : cases) {
    auto got = readCandidates(c.in, c.v6);
    ASSERT_TRUE(got) << c.what << ": " << got.error().text;
    EXPECT_EQ(describe(*got), c.want) << c.what;
    EXPECT_EQ(got->otherFamily, c.otherFamily) << c.what;
    EXPECT_EQ(got->unsupported, c.unsupported) << c.what;
    // Zero for each source here, so comments, blank lines, headings and prose must not be counted
    // as bad.
    EXPECT_EQ(got->badLines, 0) << c.what;
    EXPECT_EQ(got->duplicates, 0) << c.what;
  }
}

TEST(ReadCandidates, CountsBadLinesDuplicatesAndUnsupported) {
  struct Case {
    const char* what;
    std::string in;
    std::int64_t kept, bad;
    std::vector<std::int64_t> badNumbers;
    std::int64_t duplicates, unsupported;
  };
  const Case cases[] = {
      {"addresses", "1.2.3.4\nnot an address\n1.2.3.4\n300.1.1.1\n1.2.3.4:0\n1.2.3.4:99999\n[::1\n1.2.3.4:\n"
                    "1.2.3.4 5.6.7.8\n5.6.7.8\n1.2.3.4:53\n",
       2, 7, {2, 4, 5, 6, 7}, 2, 0},
      {"stamps", "sdns://AA\nsdns://A\n" + dohStamp("1.2.3.4", "h", "/") + "\n" + dohStamp("1.2.3.4", "h", "/") +
                     "\n" + dohStamp("1.2.3.4", "h", "/other") + "\n" + dohStamp("not-an-ip", "h", "/") + "\n" +
                     dohStamp("1.2.3.4", "h", "no-slash") + "\n" + dohStamp("1.2.3.4", "", "/") + "\n" +
                     dotStamp(3, "", "h:8853") + "\n" + plainStamp("1.2.3.4:x") + "\n" +
                     testing::stampText(testing::stampBytes{}.byte(0x81).lp("1.2.3.4")),
       2, 6, {1, 2, 6, 7, 8}, 1, 2},
      {"CSV", "ip_address,name\n1.2.3.4,a\n,b\n\"1.2.3.5\",c\nx,d\n\n1.2.3.4,e\n", 2, 2, {3, 5}, 1, 0},
  };
  for (const auto& c : cases) {
    auto got = readCandidates(c.in, false);
    ASSERT_TRUE(got) << c.what << ": " << got.error().text;
    EXPECT_EQ(static_cast<std::int64_t>(got->resolvers.size()), c.kept) << c.what;
    EXPECT_EQ(got->badLines, c.bad) << c.what;
    EXPECT_EQ(got->badLineNumbers, c.badNumbers) << c.what;
    EXPECT_EQ(got->duplicates, c.duplicates) << c.what;
    EXPECT_EQ(got->unsupported, c.unsupported) << c.what;
  }
}

std::string manyAddresses(int n) {
  std::string s;
  // Spreads i over the last three octets, so addresses stay distinct up to 2^24 of them: i =
  // 100000 gives 10.1.134.160.
  for (int i = 0; i < n; ++i) s += strf("10.%d.%d.%d\n", (i >> 16) & 255, (i >> 8) & 255, i & 255);
  return s;
}

TEST(ReadCandidates, RefusesSourcesItCannotUse) {
  struct Case {
    const char* what;
    std::string in;
    bool v6;
    std::string wantErr;
  };
  const Case cases[] = {
      {"empty", "", false, "the source is empty"},
      {"blank", " \r\n\n\t", false, "the source is empty"},
      {"comments only", "# nothing here\n", false, "no IPv4 candidate in the source"},
      {"other family only", "2001:db8::1\n", false, "no IPv4 candidate in the source"},
      {"other family only, IPv6", "1.2.3.4\n" + dohStamp("1.2.3.4", "h", "/"), true, "no IPv6 candidate in the source"},
      {"nothing readable", "\nfoo\nbar\n", false, "no IPv4 candidate in the source (2 bad lines, the first at line 2)"},
      {"only DNSCrypt", dnscryptStamp("1.2.3.4"), false, "no IPv4 candidate in the source"},
      {"too large", std::string(kMaxSourceBytes + 1, ' '), false, "the source is larger than 16 MiB"},
      {"too many", manyAddresses(kMaxCandidates + 1), false, "the source holds more than 100000 candidates"},
      {"broken list document", "{\"resolvers\": [", false, ""},
      {"list document of the wrong shape", R"({"resolvers": 5})", false,
       "cannot read JSON integer into \"resolvers\" of type array of objects"},
  };
  for (const auto& c : cases) {
    auto got = readCandidates(c.in, c.v6);
    ASSERT_FALSE(got) << c.what;
    if (!c.wantErr.empty()) {
      EXPECT_EQ(got.error().text, c.wantErr) << c.what;
    }
  }
  // The cap itself is allowed, and duplicates do not count towards it.
  auto atCap = readCandidates(manyAddresses(kMaxCandidates) + manyAddresses(10), false);
  // The ten repeated addresses come after the cap is reached, so a reader that checked the cap
  // before looking for duplicates would fail here.
  ASSERT_TRUE(atCap) << atCap.error().text;
  EXPECT_EQ(atCap->resolvers.size(), static_cast<std::size_t>(kMaxCandidates));
  EXPECT_EQ(atCap->duplicates, 10);
}

// The set is saved as a list file the normal run reads: ports in the plain
// entries must survive the list reader.
TEST(ReadCandidates, SavedCandidatesReadBackAsAList) {
  auto got = readCandidates("1.2.3.4:5353\n", false);
  ASSERT_TRUE(got);
  // The candidate's id and address are placed in a hand-written list. The bracketed IPv6 entry is
  // a literal, because the source above has only an IPv4 address.
  auto l = parseList(strf(R"({"version": 1, "names": ["a"], "nxzone": "nx", "resolvers": [
      {"id": "%s", "group": "discovered", "udp": ["%s"], "udp6": ["[2001:db8::1]:5353"]}]})",
                          got->resolvers[0].ID.c_str(), got->resolvers[0].UDP[0].c_str()));
  ASSERT_TRUE(l) << l.error().text;
  EXPECT_EQ((*l)->Resolvers[0].UDP, std::vector<std::string>{"1.2.3.4:5353"});
  EXPECT_EQ((*l)->Resolvers[0].UDP6, std::vector<std::string>{"[2001:db8::1]:5353"});
}

}  // namespace
}  // namespace tovarix
