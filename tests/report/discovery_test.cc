/*
 * Checks how the outcome of a discovery race reaches the summary lines, the JSON and the HTML
 * page, and that a list file survives being written and parsed again. One hand-filled discovery
 * serves the race tests: discoverySummary turns it into lines directly, while makeReport receives
 * it through runFacts and hands it on to toJSON and printHtml. A further test makes a report
 * without one, to show that the race then leaves no trace. The list test stands apart and uses
 * neither the sample nor the fixture.
 */
#include "report/discovery_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"
#include "report/html.h"
#include "report/json.h"
#include "report/term_text.h"
#include "roster/list.h"

namespace tovarix {
namespace {

using testing::ms;
using testing::world;

// A discovery of 4,849 candidates: two finalists, and the rest left at each stage.
struct found {
  // d keeps pointers to these resolvers, so a found must stay where it was built: the finalists of
  // a copy would still point into the original.
  resolver fast, second, cutOne, outOne;
  discovery d;

  found() {
    fast.ID = "d1";
    fast.Name = "fast.example";
    fast.UDP = {"127.0.0.1"};
    second.ID = "d7";
    second.Name = "doh.example";
    second.DoH = endpoint{.Host = "", .URL = "https://doh.example/dns-query", .IPs = {"127.0.0.7"}};
    cutOne.ID = "d9";
    outOne.ID = "d10";
    d.candidates = 4849;
    d.answered = 3120;
    d.queries = 12000;
    // 47.6 s, which the summary rounds to 48 s and the JSON keeps as 47.6.
    d.elapsed = 47'600 * ms;
    d.rounds = 18;
    d.stopped = raceStop::separated;
    d.excluded = {{exclusion::noAnswer, 1204}, {exclusion::refused, 310}, {exclusion::rewrite, 215}};
    d.tlsFailures = {{"tls/cert_untrusted", 2}};
    d.finalists.push_back({&fast, Proto::udp, "127.0.0.1", stage::finalist, exclusion::noAnswer, 4 * ms, 3 * ms,
                           5 * ms, 18, 0});
    d.finalists.push_back({&second, Proto::doh, "127.0.0.7:443", stage::finalist, exclusion::noAnswer, 9 * ms,
                           8 * ms, 11 * ms, 18, 0});
    // These two are not in d.excluded. The summary counts them by their stage, as "1 far slower"
    // for the cut one and "1 slower in the race" for the eliminated one. The cut one has a median
    // of 80 ms, but -1 in place of its low and high ends.
    d.others.push_back({&cutOne, Proto::udp, "127.0.0.9", stage::cut, exclusion::noAnswer, 80 * ms, -1, -1, 2, 0});
    d.others.push_back({&outOne, Proto::udp, "127.0.0.10", stage::eliminated, exclusion::noAnswer, 20 * ms, 15 * ms,
                        30 * ms, 12, 12});
  }
};

// Each test gets its own sample, so it may change f.d without touching the others.
class Discovery : public testing::reportTest {
 protected:
  world wd;
  found f;
};

TEST_F(Discovery, SummaryLeadsWithWhatWasFoundAndWhy) {
  const auto lines = discoverySummary(f.d, 2);
  ASSERT_EQ(lines.size(), 2u);
  const std::string head = plainText(lines[0].spans);
  EXPECT_EQ(head, "Discovered the 2 fastest of 4,849 candidates in 48 s (3,120 answered)");
  // The 69 characters and a bullet of two columns make 71. Bytes can stand for columns because
  // this English line is ASCII.
  EXPECT_LE(head.size() + 2, 80u) << "a bullet line fits 80 columns";
  EXPECT_EQ(plainText(lines[1].spans),
            "Left out: 1,204 no answer, 310 REFUSED, 215 rewrite NXDOMAIN, 1 far slower, 1 slower in the race");

  // The line says what stopped the race; an equivalent or interrupted race has none.
  const struct {
    raceStop stop;
    const char* want;  // the second line, empty for none
  } stops[] = {
      {raceStop::budget, "Not yet separated: the time ran out before the race ordered the last places."},
      {raceStop::cap, "Not yet separated: the race hit its reply cap; the last places stay open."},
      {raceStop::equivalent, ""},
      {raceStop::interrupted, ""},
  };
  // Only the stop reason changes between the cases. A warning, where there is one, takes the
  // second place, right after the headline.
  for (const auto& c : stops) {
    f.d.stopped = c.stop;
    const auto lines = discoverySummary(f.d, 2);
    const bool said = *c.want != '\0';
    ASSERT_EQ(lines.size(), said ? 3u : 2u) << raceStopId(c.stop);
    if (!said) continue;
    EXPECT_EQ(plainText(lines[1].spans), c.want);
    EXPECT_EQ(lines[1].tone, Tone::warn);
  }
  // Too few finalists to order: nothing is open.
  f.d.stopped = raceStop::cap;
  // Three are wanted but there are two finalists, so the warning that the same stop brings for two
  // is not given.
  EXPECT_EQ(discoverySummary(f.d, 3).size(), 2u);
}

TEST_F(Discovery, EveryLanguageKeepsTheNumbers) {
  for (const auto& lang : langs) {
    SCOPED_TRACE(lang);
    // The base fixture's TearDown puts the language back.
    curLang = lang;
    const std::string head = plainText(discoverySummary(f.d, 2)[0].spans);
    // 4,849 and 3,120 are looked for in pieces, so that any grouping mark between the digits
    // passes.
    for (std::string_view part : {"2", "4", "849", "48", "3", "120"})
      EXPECT_NE(head.find(part), std::string::npos) << head;
  }
}

TEST_F(Discovery, JsonCarriesTheRaceAndTheReportLeadsWithIt) {
  auto& r = wd.add("d1", "fast.example", "discovered");
  wd.up(r, "udp", {4 * ms}).ip = "127.0.0.1";
  // The last two facts are the discovery and the number of resolvers wanted, the same 2 that
  // discoverySummary takes. The 60 s are the run's own time, apart from the race's 47.6 s.
  const report m = makeReport(wd.res, runFacts{"list.txt", 60 * kSecond, 10, nullptr, &f.d, 2});
  ASSERT_FALSE(m.summary.empty());
  EXPECT_EQ(plainText(m.summary[0].spans).rfind("Discovered the 2 fastest", 0), 0u);

  const auto doc = nlohmann::json::parse(toJSON(m));
  const auto& d = doc.at("discovery");
  EXPECT_EQ(d.at("candidates"), 4849);
  EXPECT_EQ(d.at("answered"), 3120);
  EXPECT_EQ(d.at("queries"), 12000);
  EXPECT_EQ(d.at("seconds"), 47.6);
  EXPECT_EQ(d.at("separated"), true);
  EXPECT_EQ(d.at("stopped"), "separated");
  EXPECT_EQ(d.at("excluded").at("no_answer"), 1204);
  // A reason that left nobody out is written as 0, not omitted. The cut and eliminated counts come
  // from the stages in d.others.
  EXPECT_EQ(d.at("excluded").at("servfail"), 0);
  EXPECT_EQ(d.at("excluded").at("cut"), 1);
  EXPECT_EQ(d.at("excluded").at("eliminated"), 1);
  EXPECT_EQ(d.at("tls_failures").at("tls/cert_untrusted"), 2);
  ASSERT_EQ(d.at("finalists").size(), 2u);
  const auto& second = d.at("finalists")[1];
  EXPECT_EQ(second.at("proto"), "doh");
  EXPECT_EQ(second.at("address"), "127.0.0.7:443");
  EXPECT_EQ(second.at("url"), "https://doh.example/dns-query");
  // Times are written in milliseconds, so 9 * ms gives 9. The JSON library compares numbers by
  // value, so 9.0 would match too.
  EXPECT_EQ(second.at("median_ms"), 9);
  EXPECT_EQ(second.at("low_ms"), 8);
  EXPECT_EQ(second.at("high_ms"), 11);

  StringWriter page;
  printHtml(page, m);
  EXPECT_NE(page.text.find(htmlEscape(T("h_race"))), std::string::npos);
  EXPECT_NE(page.text.find("1 far slower"), std::string::npos);
}

// reportOf fills runFacts without a discovery; the JSON key and the page's heading must then both
// be absent.
TEST_F(Discovery, WithoutADiscoveryNothingChanges) {
  auto& r = wd.add("x", "X");
  wd.up(r, "udp", {4 * ms}).ip = "127.0.0.1";
  const report m = testing::reportOf(wd.res);
  EXPECT_EQ(toJSON(m).find("discovery"), std::string::npos);
  StringWriter page;
  printHtml(page, m);
  EXPECT_EQ(page.text.find(htmlEscape(T("h_race"))), std::string::npos);
}

TEST(ListFile, ReadsBackAsTheSameList) {
  list l;
  l.Version = 1;
  l.Names = {"a.example", "b.example"};
  l.NXZone = "nx.example";
  // Filled by position: the third value is read back below as ECS, the list as Edge and the last
  // as EdgeBaseline.
  l.Checks = {"bad.example", "good.example", "ecs.example", {"e1.example", "e2.example"}, "base.example"};
  resolver plain;
  plain.ID = "d1";
  plain.Name = "127.0.0.1:5353";
  plain.Group = "discovered";
  plain.UDP = {"127.0.0.1:5353"};
  resolver dot;
  dot.ID = "d2";
  // The quotes must be escaped on writing, and they and the non-ASCII letter must come back
  // unchanged.
  dot.Name = "Über \"DoT\"";
  dot.DoT = endpoint{.Host = "dot.example", .URL = "", .IPs = {"127.0.0.2:8853"}, .IPs6 = {"::1"}};
  l.Resolvers = {plain, dot};

  auto back = parseList(listFileJSON(l));
  ASSERT_TRUE(back) << back.error().text;
  // back holds the list through a pointer, hence the two dereferences. b refers into it, so back
  // has to outlive b.
  const list& b = **back;
  EXPECT_EQ(b.Names, l.Names);
  EXPECT_EQ(b.NXZone, l.NXZone);
  EXPECT_EQ(b.Checks.ECS, "ecs.example");
  EXPECT_EQ(b.Checks.Edge, l.Checks.Edge);
  EXPECT_EQ(b.Checks.EdgeBaseline, "base.example");
  ASSERT_EQ(b.Resolvers.size(), 2u);
  EXPECT_EQ(b.Resolvers[0].UDP, plain.UDP);
  EXPECT_EQ(b.Resolvers[0].Group, "discovered");
  EXPECT_EQ(b.Resolvers[1].Name, dot.Name);
  // Stops the test if the endpoint was lost, since the lines after it dereference DoT.
  ASSERT_TRUE(b.Resolvers[1].DoT);
  EXPECT_EQ(b.Resolvers[1].DoT->Host, "dot.example");
  EXPECT_EQ(b.Resolvers[1].DoT->IPs, dot.DoT->IPs);
  EXPECT_EQ(b.Resolvers[1].DoT->IPs6, dot.DoT->IPs6);
}

}  // namespace
}  // namespace tovarix
