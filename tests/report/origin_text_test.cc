/*
 * Checks the one-line text for a network's origin: place first, then AS number and organisation,
 * with empty parts and an AS number of 0 left out.
 */
#include "report/origin_text.h"

#include <gtest/gtest.h>

#include "ui/catalog.h"

namespace tovarix {
namespace {

TEST(OriginString, PlaceAndNetworkOrUnknown) {
  // The language is global and no fixture resets it, so it is put back at the end.
  const std::string saved = curLang;
  struct Case { const char* lang; Origin o; const char* want; };
  const Case cases[] = {
      {"en", {3320, "Deutsche Telekom AG", "Frankfurt am Main", "DE"}, "Frankfurt am Main, DE · AS3320 Deutsche Telekom AG"},
      {"en", {0, "Example Org", "", ""}, "Example Org"},
      {"en", {0, "", "", "NL"}, "NL"},
      {"en", {0, "", "Taipei", "TW"}, "Taipei, Taiwan, China"},
      {"ja", {0, "", "", "TW"}, "中国台湾"},
      {"en", {64500, "", "Labville", ""}, "Labville · AS64500"},
  };
  for (const auto& c : cases) {
    curLang = c.lang;
    EXPECT_EQ(originString(&c.o), c.want) << c.lang << " " << c.want;
  }
  curLang = "en";
  EXPECT_EQ(originString(nullptr), T("unknownNet"));
  curLang = saved;
}

}  // namespace
}  // namespace tovarix
