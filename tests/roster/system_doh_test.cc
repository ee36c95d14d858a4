/*
 * Checks how systemDohUrls turns the system's DNS settings into DoH addresses. The input is plain
 * data, so no system setting is read or changed here. For a list of chosen servers the function
 * returns a list of the same length and order, in which an empty string means that the server has
 * no usable DoH address. One test covers which template wins, the other the templates that must be
 * turned down.
 */
#include "roster/system_doh.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

// The two flags that switch DoH on for a server: one uses the template stored with it, the other
// looks it up in the well-known list. The remaining flags enable nothing by themselves.
constexpr std::uint64_t kOwn = kDohOwnTemplate;
constexpr std::uint64_t kAuto = kDohTemplateFromSystemList;

const std::vector<wellKnownDoh> kWellKnown = {
    {"192.0.2.53", "https://known.example/dns-query"},
    {"2001:db8::53", "https://known6.example/dns-query"},
};

TEST(SystemDohUrls, PicksTheTemplateTheSystemUses) {
  struct Case {
    const char* name;
    std::vector<serverDoh> interfaces;
    std::vector<wellKnownDoh> wellKnown;
    std::vector<std::string> chosen;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"no settings", {}, {}, {"192.0.2.53"}, {""}},
      {"well-known alone is not a setting", {}, kWellKnown, {"192.0.2.53"}, {""}},
      {"off: no enabling bit", {{"192.0.2.53", "https://own.example/q", 0}}, kWellKnown, {"192.0.2.53"}, {""}},
      {"fallback and policy bits alone are off",
       {{"192.0.2.53", "https://own.example/q", kDohFallbackToPlain | kDohUpgradeInPolicyRules}}, kWellKnown,
       {"192.0.2.53"}, {""}},
      {"own template", {{"192.0.2.53", "https://own.example/q", kOwn | kDohFallbackToPlain}}, kWellKnown,
       {"192.0.2.53"}, {"https://own.example/q"}},
      {"automatic: the well-known template", {{"192.0.2.53", "", kAuto}}, kWellKnown, {"192.0.2.53"},
       {"https://known.example/dns-query"}},
      {"automatic without a well-known entry", {{"198.51.100.7", "", kAuto}}, kWellKnown, {"198.51.100.7"}, {""}},
      {"own template first, from any interface",
       {{"192.0.2.53", "", kAuto}, {"192.0.2.53", "https://own.example/q", kOwn}}, kWellKnown, {"192.0.2.53"},
       {"https://own.example/q"}},
      {"an off interface does not hide an enabled one",
       {{"192.0.2.53", "https://off.example/q", 0}, {"192.0.2.53", "https://own.example/q", kOwn}}, {},
       {"192.0.2.53"}, {"https://own.example/q"}},
      {"bad own template falls back to the well-known one", {{"192.0.2.53", "http://own.example/q", kOwn}},
       kWellKnown, {"192.0.2.53"}, {"https://known.example/dns-query"}},
      {"trailing dns variable dropped", {{"192.0.2.53", "https://own.example/dns-query{?dns}", kOwn}}, {},
       {"192.0.2.53"}, {"https://own.example/dns-query"}},
      {"scheme in capitals and a port kept", {{"192.0.2.53", " HTTPS://own.example:8443/q ", kOwn}}, {},
       {"192.0.2.53"}, {"HTTPS://own.example:8443/q"}},
      {"own address as host", {{"192.0.2.53", "https://192.0.2.53/dns-query", kOwn}}, {}, {"192.0.2.53"},
       {"https://192.0.2.53/dns-query"}},
      {"server not chosen gets nothing, chosen ones keep order",
       {{"192.0.2.53", "https://own.example/q", kOwn}, {"198.51.100.7", "https://other.example/q", kOwn}}, {},
       {"198.51.100.8", "198.51.100.7"}, {"", "https://other.example/q"}},
      {"IPv6: zone and case do not matter",
       {{"2001:DB8::53%12", "", kAuto}, {"[2001:db8::54]", "https://own6.example/q", kOwn}}, kWellKnown,
       {"2001:db8::53", "2001:db8::54"}, {"https://known6.example/dns-query", "https://own6.example/q"}},
      {"IPv6 own address as host", {{"2001:db8::53", "https://[2001:db8::53]:443/q", kOwn}}, {}, {"2001:db8::53"},
       {"https://[2001:db8::53]:443/q"}},
      {"repeated server: one URL, at its first place",
       {{"192.0.2.53", "https://own.example/q", kOwn}, {"192.0.2.53", "https://own.example/q", kOwn}}, {},
       {"192.0.2.53", "192.0.2.53"}, {"https://own.example/q", ""}},
      {"mapped IPv4 in the settings", {{"::ffff:192.0.2.53", "https://own.example/q", kOwn}}, {}, {"192.0.2.53"},
       {"https://own.example/q"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(systemDohUrls(dohSettings{c.interfaces, c.wellKnown}, c.chosen), c.want) << c.name;
}

// Templates the DoH client could not use, or that the system would refuse,
// give no URL even with DoH switched on; nor does an unusable well-known one.
TEST(SystemDohUrls, UnusableTemplatesGiveNothing) {
  const char* bad[] = {
      "",
      "http://own.example/dns-query",
      "own.example/dns-query",
      "https:///dns-query",
      "https://user@own.example/dns-query",
      "https://own.example/dns query",
      "https://own.example/dns-query{?dns,ct}",
      "https://own.example/{path}/dns-query",
      "https://192.0.2.99/dns-query",   // another server's address
      "https://[2001:db8::1]/dns-query",
      "https://:443/dns-query",
  };
  for (const char* t : bad) {
    // The well-known list is left empty here, because a usable entry would step in for the bad
    // template and hide the refusal.
    EXPECT_EQ(systemDohUrls({{{"192.0.2.53", t, kOwn}}, {}}, {"192.0.2.53"}), std::vector<std::string>{""}) << t;
    // The same text now comes from the well-known list, to show that entries there are held to the
    // same rules as a server's own template.
    EXPECT_EQ(systemDohUrls({{{"192.0.2.53", "", kAuto}}, {{"192.0.2.53", t}}}, {"192.0.2.53"}),
              std::vector<std::string>{""})
        << "well-known " << t;
  }
}

}  // namespace
}  // namespace tovarix
