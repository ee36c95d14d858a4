/*
 * Checks how measured targets become ranked table rows, and how their times are printed, measured
 * in columns and coloured. Most ranking tests fill a world with resolvers and targets, set
 * run-wide facts such as interception, and read the rows that ranked returns, best first. Rows and
 * their best targets are pointers into that world, so it has to outlive them.
 */
#include "report/rank.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace tovarix {
namespace {

using testing::ms;
using testing::reportTest;
using testing::world;

using FmtMS = reportTest;
// The number of decimals is chosen before rounding, so 9.96 is still below ten and prints as
// "10.0", while 10 itself prints as "10". Negative durations stand for no value and give a dash.
// In whole numbers a half goes up, as 10.5 to 11.
TEST_F(FmtMS, OneDecimalBelowTenWholeAbove) {
  struct Case { Nanos d; const char* want; };
  const Case cases[] = {
      {-1, "–"},          {-5 * ms, "–"},     {0, "0.0"},          {3'141'590, "3.1"},
      {9'940'000, "9.9"}, {9'950'000, "9.9"},  // 9.95 is just below the half in binary
      {9'960'000, "10.0"}, {10 * ms, "10"},   {10'500'000, "11"},  {12'490'000, "12"},
      {199'500'000, "200"}, {1234 * ms, "1234"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmtMS(c.d), c.want) << c.d;
}

using Width = reportTest;
// Escape sequences take no columns and wide characters take two. The boundary pairs put a wide
// character next to a narrow one, so each adds up to 2 + 1 = 3.
TEST_F(Width, CountsColumns) {
  struct Case { const char* s; std::size_t want; };
  const Case cases[] = {
      {"", 0},
      {"\33[1mCloudflare\33[0m", 10},
      {"\33[38;5;214mx\33[0m", 1},      // parameters up to the "m" are part of the sequence
      {"阿里", 4},
      {"한국", 4},
      {"Ａ", 2},                        // fullwidth Latin
      {"ｱ", 1},                         // halfwidth katakana lies outside the wide ranges
      {"\u115F\u1160", 3},              // last wide, first narrow
      {"\uA4CF\uA4D0", 3},
      {"\uFFE6\uFFE7", 3},
      {"e\u0301", 2},                   // combining marks count as one
      {"😀", 1},
      {"·–×✓›", 5},
      {"\xff\xfe", 2},                  // invalid bytes count one each
  };
  for (const auto& c : cases) EXPECT_EQ(width(c.s), c.want) << testing::showEscapes(c.s);
}

using Pad = reportTest;
// Padding goes by columns, not bytes. 阿里 is six bytes but four columns wide, so a width of 6 adds
// two spaces where a byte count would add none. The bold "ab" likewise counts as two, and its
// spaces follow the reset.
TEST_F(Pad, WidensNeverCuts) {
  EXPECT_EQ(padL("·", 7), "      ·");
  EXPECT_EQ(padR("阿里", 6), "阿里  ");
  EXPECT_EQ(padL("阿里", 6), "  阿里");
  EXPECT_EQ(padR("\33[1mab\33[0m", 4), "\33[1mab\33[0m  ");
  EXPECT_EQ(padL("toolong", 3), "toolong");
  EXPECT_EQ(padR("toolong", 3), "toolong");
  EXPECT_EQ(padL("", 2), "  ");
}

using Rankable = reportTest;
// A target needs to be up, have a cached sample and lose less than half: 49 of 100 passes, 50 does
// not. Zero sent counts as no loss. Interception rules out plain DNS only.
TEST_F(Rankable, Conditions) {
  struct Case { const char* what; const char* proto; bool up; int cached; std::int64_t sent, lost; bool intercept; bool want; };
  const Case cases[] = {
      {"clean", "udp", true, 1, 10, 0, false, true},
      {"down", "dot", false, 1, 10, 0, false, false},
      {"no cached sample", "dot", true, 0, 10, 5, false, false},
      {"loss exactly half", "udp", true, 1, 100, 50, false, false},
      {"loss 0.49", "udp", true, 1, 100, 49, false, true},
      {"nothing sent", "doh", true, 1, 0, 0, false, true},
      {"intercepted plain", "tcp", true, 1, 10, 0, true, false},
      {"intercepted network, encrypted", "doq", true, 1, 10, 0, true, true},
  };
  for (const auto& c : cases) {
    world wd;
    auto& r = wd.add("x", "X");
    // The parentheses matter: they make c.cached copies of 5 ms, possibly none, while braces would
    // list two elements.
    target& t = wd.up(r, c.proto, std::vector<Nanos>(c.cached, 5 * ms), c.sent, c.lost);
    // Set after wd.up returns, so the down case differs from the clean one in this field and not
    // in its samples.
    t.up = c.up;
    wd.res.intercept = c.intercept;
    EXPECT_EQ(rankable(wd.res, t), c.want) << c.what;
  }
}

std::vector<std::string> names(const std::vector<row>& rows) {
  std::vector<std::string> out;
  for (const auto& rw : rows) out.push_back(rw.r->Name);
  return out;
}

using Ranked = reportTest;
TEST_F(Ranked, ByScoreStableUnrankedLast) {
  world wd;
  auto& dead = wd.add("dead", "Dead");
  auto& slow = wd.add("slow", "Slow");
  auto& tieA = wd.add("a", "TieA");
  auto& lossy = wd.add("lossy", "Lossy");
  auto& fast = wd.add("fast", "Fast");
  auto& tieB = wd.add("b", "TieB");
  auto& unanswered = wd.add("mute", "Mute");
  wd.down(dead, "udp", "timeout");
  wd.up(slow, "udp", {90 * ms});
  wd.up(tieA, "udp", {30 * ms});
  wd.up(lossy, "udp", {5 * ms}, 10, 5);  // loss 0.5: never ranked
  wd.up(fast, "udp", {40 * ms});
  wd.up(fast, "dot", {8 * ms});          // a row's best is its lowest score
  wd.up(tieB, "udp", {30 * ms});
  wd.up(unanswered, "udp", {}, 10, 10);
  const auto rows = ranked(wd.res);
  // The best scores are 8, 30, 30 and 90, with the tie kept in the order added. Dead, Lossy and
  // Mute also keep that order; Lossy's 5 ms gains it nothing.
  EXPECT_EQ(names(rows), (std::vector<std::string>{"Fast", "TieA", "TieB", "Slow", "Dead", "Lossy", "Mute"}));
  EXPECT_EQ(rows[0].best->proto, Proto::dot);
  EXPECT_EQ(rows[0].by.size(), 2u);
  EXPECT_EQ(rows[4].best, nullptr);
}

// By web time: the rows whose best has one first (equal web times by score),
// then the ranked rest by score, then the unranked; a row's best is its
// target of least web time.
TEST_F(Ranked, ByWebTimeThenScore) {
  world wd;
  auto& dead = wd.add("dead", "Dead");
  auto& quick = wd.add("quick", "Quick");
  auto& twin = wd.add("twin", "Twin");
  auto& nearby = wd.add("nearby", "Near");
  auto& unmeasured = wd.add("unmeasured", "Unmeasured");
  auto& distant = wd.add("distant", "Far");
  auto& slow = wd.add("slow", "Slow");
  wd.down(dead, "udp", "timeout");
  wd.up(quick, "udp", {5 * ms});             // no edge measured
  // Web time is the score plus three edge round trips, here 15 + 3 × 4.
  wd.up(twin, "udp", {15 * ms}).edge = 4 * ms;  // 27
  wd.up(nearby, "udp", {12 * ms}).edge = 5 * ms;  // 27 as well, its best by score
  wd.up(nearby, "doh", {20 * ms}).edge = 1 * ms;  // 23: its best by web
  wd.up(unmeasured, "udp", {40 * ms});
  wd.up(distant, "udp", {10 * ms}).edge = 20 * ms;  // 70
  wd.up(slow, "udp", {60 * ms}).edge = 2 * ms;  // 66
  const auto byWeb = ranked(wd.res, rankBy::web);
  // The web times are 23, 27, 66 and 70. Quick has no edge, so it comes after them despite the
  // lowest score, 5, and ahead of Unmeasured with 40.
  EXPECT_EQ(names(byWeb), (std::vector<std::string>{"Near", "Twin", "Slow", "Far", "Quick", "Unmeasured", "Dead"}));
  EXPECT_EQ(byWeb[0].best->proto, Proto::doh);
  const auto byScore = ranked(wd.res);
  EXPECT_EQ(names(byScore), (std::vector<std::string>{"Quick", "Far", "Near", "Twin", "Unmeasured", "Slow", "Dead"}));
  // The same row has a different best under each ranking: udp wins by score with 12 against 20,
  // doh by web time with 23 against 27.
  EXPECT_EQ(byScore[2].best->proto, Proto::udp);
}

TEST_F(Ranked, RankByIsScoreOrWeb) {
  EXPECT_EQ(parseRankBy("score"), rankBy::score);
  EXPECT_EQ(parseRankBy("web"), rankBy::web);
  // Matching is exact: case counts, spaces are not trimmed, and anything else gives nullopt rather
  // than a default.
  for (const char* bad : {"", "Web", "speed", "web "}) EXPECT_EQ(parseRankBy(bad), std::nullopt) << bad;
}

TEST_F(Ranked, RowsByResolverIdentityAndTies) {
  world wd;
  auto& one = wd.add("one", "Same");
  auto& two = wd.add("two", "Same");  // same name, different record: its own row
  const target& first = wd.up(one, "udp", {20 * ms});
  wd.up(two, "udp", {10 * ms});
  wd.up(one, "doh", {20 * ms});       // equal score: the earlier target stays best
  const auto rows = ranked(wd.res);
  ASSERT_EQ(rows.size(), 2u);
  // Comparing addresses is what tells the rows apart, since both carry the same name.
  EXPECT_EQ(rows[0].r, &two);
  EXPECT_EQ(rows[1].r, &one);
  EXPECT_EQ(rows[1].best, &first);
}

TEST_F(Ranked, DuplicateProtocolKeepsLaterButBothCompete) {
  world wd;
  auto& r = wd.add("r", "R");
  const target& faster = wd.up(r, "udp", {5 * ms});
  const target& later = wd.up(r, "udp", {9 * ms});
  const auto rows = ranked(wd.res);
  ASSERT_EQ(rows.size(), 1u);
  // The map has one slot per protocol and the later target takes it, but best is chosen among all
  // targets. So best may point to a target that the map does not hold.
  EXPECT_EQ(rows[0].by.at(Proto::udp), &later);
  EXPECT_EQ(rows[0].best, &faster);
}

TEST_F(Ranked, InterceptedPlainOnlyHasNoRank) {
  world wd;
  wd.res.intercept = true;
  auto& plain = wd.add("p", "PlainOnly");
  auto& enc = wd.add("e", "Encrypted");
  wd.up(plain, "udp", {1 * ms});
  wd.up(plain, "tcp", {2 * ms});
  wd.up(enc, "udp", {1 * ms});
  wd.up(enc, "dot", {30 * ms});
  const auto rows = ranked(wd.res);
  EXPECT_EQ(names(rows), (std::vector<std::string>{"Encrypted", "PlainOnly"}));
  // Encrypted's own 1 ms udp answer does not count under interception, which leaves dot at 30 ms
  // as its best.
  EXPECT_EQ(rows[0].best->proto, Proto::dot);
  EXPECT_EQ(rows[1].best, nullptr);
}

using Cell = reportTest;
TEST_F(Cell, EveryCaseAndBand) {
  struct Case { const char* what; const char* proto; bool up; std::vector<Nanos> cached; std::int64_t sent, lost; bool intercept; const char* text; Tone tone; };
  const Case cases[] = {
      {"down", "udp", false, {}, 0, 0, false, "×", Tone::bad},
      {"intercepted plain", "udp", true, {12 * ms}, 10, 3, true, "12*", Tone::dim},
      {"intercepted network, encrypted", "dot", true, {12 * ms}, 10, 0, true, "12", Tone::good},
      {"loss 0.2", "udp", true, {12 * ms}, 10, 2, false, "12!", Tone::bad},
      {"loss 0.19", "udp", true, {12 * ms}, 100, 19, false, "12!", Tone::warn},
      {"nothing answered", "doh", true, {}, 10, 10, false, "–!", Tone::bad},
      {"20 ms", "udp", true, {20 * ms}, 10, 0, false, "20", Tone::good},
      {"20.3 ms", "udp", true, {20'300'000}, 10, 0, false, "20", Tone::accent},
      {"50 ms", "udp", true, {50 * ms}, 10, 0, false, "50", Tone::accent},
      {"50.2 ms", "udp", true, {50'200'000}, 10, 0, false, "50", Tone::warn},
      {"100 ms", "udp", true, {100 * ms}, 10, 0, false, "100", Tone::warn},
      {"200 ms", "udp", true, {200 * ms}, 10, 0, false, "200", Tone::poor},
      {"200.01 ms", "udp", true, {200'010'000}, 10, 0, false, "200", Tone::bad},
      {"small", "udp", true, {1'250'000}, 10, 0, false, "1.2", Tone::good},
  };
  for (const auto& c : cases) {
    world wd;
    auto& r = wd.add("x", "X");
    target& t = wd.up(r, c.proto, c.cached, c.sent, c.lost);
    t.up = c.up;
    wd.res.intercept = c.intercept;
    EXPECT_EQ(cellText(wd.res, &t), c.text) << c.what;
    EXPECT_EQ(cellTone(wd.res, &t), c.tone) << c.what;
  }
  // A null target stands for a protocol the resolver has no entry for; it gets a dim dot, distinct
  // from the cross of one that is down.
  world wd;
  EXPECT_EQ(cellText(wd.res, nullptr), "·");
  EXPECT_EQ(cellTone(wd.res, nullptr), Tone::dim);
}

}  // namespace
}  // namespace tovarix
