#include "history/network_key.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovarix {
namespace {

TEST(NetworkOf, OriginFirstThenOwnServersThenCountry) {
  struct Case {
    const char* what;
    std::optional<Origin> from;
    std::vector<std::string> servers;
    const char* key;
    const char* label;
  };
  const Case cases[] = {
      {"AS and place", Origin{3320, "Deutsche Telekom AG", "Berlin", "DE"}, {"10.0.0.1"}, "as3320 berlin de",
       "AS3320 Deutsche Telekom AG, Berlin, DE"},
      // Origin services spell the same AS apart; its number and place decide.
      {"another spelling", Origin{3320, "DTAG", "  berlin ", "de"}, {}, "as3320 berlin de", "AS3320 DTAG, berlin, de"},
      {"organisation without AS", Origin{0, "Campus  Net", "Zürich", "CH"}, {}, "org campus net zürich ch",
       "Campus  Net, Zürich, CH"},
      {"AS without place", Origin{64500, "", "", ""}, {}, "as64500", "AS64500"},
      {"servers sorted, repeats once", std::nullopt, {"fd00::1", "10.0.0.1", "10.0.0.1"}, "dns 10.0.0.1 fd00::1",
       "DNS 10.0.0.1, fd00::1"},
      {"origin without AS or organisation", Origin{0, "", "Oslo", "NO"}, {"192.168.1.1"}, "dns 192.168.1.1",
       "DNS 192.168.1.1"},
      {"country alone", Origin{0, "", "", "NO"}, {}, "country no", "NO"},
      {"nothing known", std::nullopt, {}, "unknown", "unknown network"},
  };
  for (const auto& c : cases) {
    const auto n = networkOf(c.from ? &*c.from : nullptr, c.servers);
    EXPECT_EQ(n.key, c.key) << c.what;
    EXPECT_EQ(n.label, c.label) << c.what;
  }
}

}  // namespace
}  // namespace tovarix
