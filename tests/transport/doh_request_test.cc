#include "transport/doh_request.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

TEST(AltSvc, OffersH3OnlyWhenAnAlternativeNamesH3) {
  struct Case {
    const char* value;
    bool want;
  };
  const Case cases[] = {
      {R"(h3=":443"; ma=86400, h3-29=":443")", true},
      {R"(h3-29=":443", h3=":8443")", true},
      {R"(h2=":443"; ma=2592000)", false},
      {R"(h3-29=":443"; ma=86400)", false},
      {"clear", false},
      {"", false},
      {R"( h3 = "alt.example:443" )", true},
      {R"(h2="a,h3=:1", quic=":443")", false},  // a comma inside quotes separates nothing
      {R"(h2="x\"y", h3=":443")", true},
      {"h3", false},                            // no authority: not an alternative
      {R"(H3=":443")", false},                  // protocol ids are case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(altSvcOffersH3(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace tovarix
