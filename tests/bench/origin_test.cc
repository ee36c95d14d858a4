// The origin lookup against the loopback origin services of the test build.
#include "bench/origin.h"

#include <gtest/gtest.h>

#include "support/lab.h"

namespace tovarix {
namespace {

using testing::HttpReply;
using testing::Lab;

HttpReply json(const char* body) { return HttpReply{.body = body, .headers = {{"Content-Type", "application/json"}}}; }

TEST(Origin, ServicesInTurn) {
  // The requests are compared as an exact list, so each case also fixes where the lookup stops. An
  // organisation in the metadata ends it even when the ASN comes out as 0. Without one, the
  // address service is asked, and the trace comes last.
  struct Case {
    const char* name;
    // Fields already learnt are kept: in the second case Labville and FR from the metadata outlast
    // Elsewhere and XX, while the quoted "64501" is read as the ASN. In the trace the later loc
    // line wins, NL over DE.
    std::vector<std::pair<std::string, HttpReply>> replies;
    // nullopt stands for a null result, expected when no service yields anything.
    std::optional<Origin> want;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"metadata with an organisation is enough",
       {{"/meta", json(R"({"asn":3320,"asOrganization":"Deutsche Telekom AG","city":"Frankfurt am Main","country":"DE"})")}},
       Origin{3320, "Deutsche Telekom AG", "Frankfurt am Main", "DE"},
       {"speed.lab.test /meta"}},
      {"address service fills the organisation",
       {{"/meta", json(R"({"asn":0,"asOrganization":"","city":"Labville","country":"FR"})")},
        {"/json", json(R"({"asn":"64501","aso":"Addr Org","cc":"XX","city":"Elsewhere"})")}},
       Origin{64501, "Addr Org", "Labville", "FR"},
       {"speed.lab.test /meta", "addr4.lab.test /json"}},
      {"only the trace works",
       {{"/cdn-cgi/trace", HttpReply{.body = "fl=1\nloc=DE\nip=hidden\nloc=NL\n"}}},
       Origin{0, "", "", "NL"},
       {"speed.lab.test /meta", "addr4.lab.test /json", "speed.lab.test /cdn-cgi/trace"}},
      {"a quoted number in the metadata gives 0",
       {{"/meta", json(R"({"asn":"13335","asOrganization":"Org","city":"","country":"US"})")}},
       Origin{0, "Org", "", "US"},
       {"speed.lab.test /meta"}},
      {"nothing learnt", {}, std::nullopt,
       {"speed.lab.test /meta", "addr4.lab.test /json", "speed.lab.test /cdn-cgi/trace"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Lab for each case keeps replies and the request log from carrying over.
    Lab lab({.bootstrap = false, .doq = false});
    for (const auto& [path, r] : c.replies) lab.setOrigin(path, r);
    auto o = origin(false);
    ASSERT_EQ(o != nullptr, c.want.has_value());
    if (o) {
      EXPECT_EQ(o->ASN, c.want->ASN);
      EXPECT_EQ(o->Org, c.want->Org);
      EXPECT_EQ(o->City, c.want->City);
      EXPECT_EQ(o->Country, c.want->Country);
    }
    EXPECT_EQ(lab.originRequests(), c.asked);
  }
}

TEST(Origin, IPv6WithoutRouteIsNone) {
  Lab lab({.bootstrap = false, .doq = false});
  lab.setOrigin("/meta", json(R"({"asn":1,"asOrganization":"Org","city":"C","country":"DE"})"));
  auto o = origin(true);  // the services listen on IPv4 only
  EXPECT_EQ(o, nullptr);
  // The empty log shows that the null result came without any request reaching a service, although
  // usable metadata was ready.
  EXPECT_TRUE(lab.originRequests().empty());
}

}  // namespace
}  // namespace tovarix
