// A run compared with an earlier run's JSON report.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"
#include "report/earlier.h"
#include "report/json.h"
#include "report/markdown.h"
#include "report/table.h"

namespace tovarix {
namespace {

using testing::expectGolden;
using testing::ms;
using testing::world;

// An earlier report for the sample run: Cloudflare was slower then, Lossy
// faster and first, the machine's server was another one, the rewriter the
// same within a tenth of a millisecond and 阿里DNS faster by 50 ms.
constexpr std::string_view kEarlier = R"({
  "family": "IPv4",
  "results": [
    {"resolver": "lossy", "name": "Lossy", "proto": "udp", "address": "127.0.0.51", "up": true,
     "median_ms": 7.6, "score": 7.6, "nxdomain_rewritten": false},
    {"resolver": "cloudflare", "name": "Cloudflare", "proto": "udp", "address": "127.0.0.11", "up": true,
     "median_ms": 15.5, "score": 15.5},
    {"resolver": "cloudflare", "name": "Cloudflare", "proto": "doq", "address": "127.0.0.11", "up": false},
    {"resolver": "system-1", "name": "Current DNS 127.0.0.99", "proto": "udp", "address": "127.0.0.99",
     "up": true, "median_ms": 20, "score": 20},
    {"resolver": "rewriter", "name": "Rewriter", "proto": "udp", "address": "127.0.0.41", "median_ms": 60.04},
    {"resolver": "alidns", "name": "阿里DNS", "proto": "doq", "address": "127.0.0.21", "median_ms": 100}
  ],
  "version": "0.2.2"
})";

// Each test starts from a freshly built sample run in wd and a freshly parsed earlier, so a test
// may alter either without affecting the others.
class Compare : public testing::reportTest {
 protected:
  void SetUp() override {
    // Overriding SetUp replaces the base version, so the base fixture is only prepared because of
    // this call.
    reportTest::SetUp();
    testing::buildSample(wd);
    auto parsed = parseEarlier(kEarlier);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use earlier
    // without checking it again.
    ASSERT_TRUE(parsed) << parsed.error().text;
    earlier = std::move(*parsed);
  }
  // Searches the run's targets in order and returns a reference to the one held by wd, not a copy.
  // A miss records a failure but still has to return something, so it falls back to the first
  // target; the list must not be empty.
  const target& targetOf(std::string_view id, std::string_view proto) {
    for (const auto& t : wd.res.targets)
      if (t->r->ID == id && protoId(t->proto) == proto) return *t;
    // FAIL() would not compile here, because it returns without a value; ADD_FAILURE lets the
    // function go on to its return.
    ADD_FAILURE() << id << " " << proto;
    return *wd.res.targets.front();
  }
  world wd;
  earlierRun earlier;
  std::int64_t rounds = 10;  // as runOpts has it unless told
};

TEST_F(Compare, MatchesByResolverAndProtocolAndMachineServersByAddress) {
  struct Case { const char* id; const char* proto; const char* wantName; };
  const Case cases[] = {
      {"cloudflare", "udp", "Cloudflare"},
      {"cloudflare", "tcp", nullptr},  // not measured then
      {"cloudflare", "doq", "Cloudflare"},
      {"system-1", "udp", nullptr},  // same id, but another server now
      {"alidns", "doq", "阿里DNS"},
      {"alidns", "dot", nullptr},
  };
  for (const auto& c : cases) {
    const earlierTarget* e = earlier.find(targetOf(c.id, c.proto));
    // A null wantName means no match is expected. Both sides turn null into the same text, so a
    // mismatch prints something readable.
    EXPECT_EQ(e ? e->name : "(none)", c.wantName ? c.wantName : "(none)") << c.id << " " << c.proto;
  }
  ASSERT_NE(earlier.fastest(), nullptr);
  // Lossy's 7.6 ms is the smallest median in kEarlier; the cloudflare doq entry, down and without
  // a median, must not win.
  EXPECT_EQ(earlier.fastest()->resolver, "lossy");
  // The machine's server matches when its address is the same.
  wd.res.targets.front()->ip = "127.0.0.99";
  // The same id failed to match in the table above, so the address alone decides here.
  EXPECT_NE(earlier.find(*wd.res.targets.front()), nullptr);
}

TEST_F(Compare, ChangeIsSignedAndShownLikeADuration) {
  struct Case { const char* id; const char* proto; const char* want; int direction; };
  // The change is now minus then: lossy at about 8.0 against 7.6 gives +0.4. For the rewriter, 60
  // - 60.04 = -0.04 rounds to 0.0, and both the sign and the direction follow the rounded text.
  const Case cases[] = {
      {"cloudflare", "udp", "\u22123.1", -1},  // 12.4 against 15.5, with a real minus sign
      {"lossy", "udp", "+0.4", 1},
      {"rewriter", "udp", "0.0", 0},  // 60 against 60.04: no change shows
      {"alidns", "doq", "+50", 1},    // whole numbers from 10 ms on
  };
  for (const auto& c : cases) {
    auto got = changeOf(earlier, targetOf(c.id, c.proto));
    ASSERT_TRUE(got) << c.id;
    EXPECT_EQ(got->text, c.want) << c.id;
    EXPECT_EQ(got->direction, c.direction) << c.id;
  }
  // A match is not enough for a change: find does return this doq entry, but it has no median to
  // subtract.
  EXPECT_FALSE(changeOf(earlier, targetOf("cloudflare", "doq"))) << "down now, and then";
  EXPECT_FALSE(changeOf(earlier, targetOf("cloudflare", "tcp"))) << "not measured then";
}

TEST_F(Compare, TableEndsInAChangeColumnColouredByDirection) {
  StringWriter plain;
  const report m = testing::reportOf(wd.res, "127.0.0.1:18443", 65'400 * ms, rounds, &earlier);
  printResult(plain, m, termStyle{});
  expectGolden("table_compare.txt", plain.text);
  StringWriter coloured;
  printResult(coloured, m, termStyle{.color = true});
  // Colour may only add escapes. If they were counted as visible width, the column padding would
  // differ from the plain table.
  EXPECT_EQ(testing::stripEscapes(coloured.text), plain.text);
  const std::string shown = testing::showEscapes(coloured.text);
  // The closing newline in these patterns pins the change to the end of its row.
  EXPECT_NE(shown.find("{32}\u22123.1{0}\n"), std::string::npos) << "faster is green\n" << shown;
  EXPECT_NE(shown.find("{31}+0.4{0}\n"), std::string::npos) << "slower is red\n" << shown;
  EXPECT_NE(shown.find("   0.0\n"), std::string::npos) << "no change, no colour\n" << shown;
}

TEST_F(Compare, MarkdownEndsInAChangeColumn) {
  StringWriter w;
  printMarkdown(w, testing::reportOf(wd.res, "offline", 42 * kSecond, rounds, &earlier));
  expectGolden("report_compare.md", w.text);
}

TEST_F(Compare, JsonCarriesTheEarlierMedians) {
  auto doc = nlohmann::json::parse(toJSON(testing::reportOf(wd.res, "offline", kSecond, rounds, &earlier)));
  std::map<std::string, nlohmann::json> got;
  // Keyed by resolver and protocol, so the checks don't depend on the order of the rows.
  for (const auto& t : doc["results"]) got[t["resolver"].get<std::string>() + " " + t["proto"].get<std::string>()] = t;
  EXPECT_EQ(got["cloudflare udp"]["earlier_median_ms"], 15.5);
  EXPECT_EQ(got["rewriter udp"]["earlier_median_ms"], 60.04);
  // Indexing the map adds an empty value for an absent key, so a mistyped key here would surface
  // as a size mismatch at the end of the test.
  EXPECT_FALSE(got["cloudflare doq"].contains("earlier_median_ms")) << "no median then";
  EXPECT_FALSE(got["system-1 udp"].contains("earlier_median_ms")) << "another server then";
  EXPECT_FALSE(got["cloudflare tcp"].contains("earlier_median_ms"));
  // Read back as an earlier report itself, the new report still parses, the
  // wire's figures included.
  wd.res.busy.timerLate = {1 * ms};
  for (auto& t : wd.res.targets) {
    t->hsParts.tcp = 1 * ms;
    t->netRtt = 1 * ms;
  }
  auto back = parseEarlier(toJSON(testing::reportOf(wd.res, "offline", kSecond, rounds, &earlier)));
  ASSERT_TRUE(back) << back.error().text;
  // Rows without a median, such as cloudflare doq, must survive the round trip too.
  EXPECT_EQ(back->targets.size(), got.size());
}

// A DoH3 median is compared with the earlier DoH3 median, never with DoH's.
TEST_F(Compare, DoH3MatchesDoH3Only) {
  // Relies on the sample's resolver order; the single 16 ms reply is also the median.
  target& doh3 = wd.up(*wd.resolvers[1], "doh3", {16 * ms});  // Cloudflare
  EXPECT_FALSE(changeOf(earlier, doh3)) << "no DoH3 then";
  auto then = parseEarlier(R"({"version": "0.3.0", "results": [
      {"resolver": "cloudflare", "proto": "doh3", "median_ms": 20, "score": 20},
      {"resolver": "cloudflare", "proto": "doh", "median_ms": 25, "score": 25}]})");
  ASSERT_TRUE(then) << then.error().text;
  struct Case { const char* proto; const char* want; };
  // The two earlier medians differ so that a mix-up shows: 16 - 20 = -4.0 for DoH3, whereas DoH's
  // 25 would give -9.0.
  const Case cases[] = {{"doh3", "\u22124.0"}, {"doh", "\u22126.3"}};
  for (const auto& c : cases) {
    auto got = changeOf(*then, targetOf("cloudflare", c.proto));
    ASSERT_TRUE(got) << c.proto;
    EXPECT_EQ(got->text, c.want) << c.proto;
  }
}

}  // namespace
}  // namespace tovarix
