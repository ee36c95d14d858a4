#include "report/model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "report/format.h"
#include "report/json.h"

namespace tovarix {
namespace {

using testing::world;

TEST(Spans, MarkedArgumentsBecomeStrongSpans) {
  struct Case { const char* what; std::string text; std::vector<span> want; };
  const Case cases[] = {
      {"unmarked", "Fastest: X", {{"Fastest: X", Tone::plain}}},
      {"middle",
       "Fastest: " + strong("Cloud & Co") + " over UDP",
       {{"Fastest: ", Tone::plain}, {"Cloud & Co", Tone::strong}, {" over UDP", Tone::plain}}},
      // A translation may put the names first, side by side.
      {"two at the start",
       strong("A") + strong("B") + "!",
       {{"A", Tone::strong}, {"B", Tone::strong}, {"!", Tone::plain}}},
      {"empty name", "x" + strong("") + "y", {{"x", Tone::plain}, {"y", Tone::plain}}},
      // A name carrying the mark characters cannot end its own mark early.
      {"marks in a name",
       strong("a\x02"
              "b\x01"),
       {{"ab", Tone::strong}}},
  };
  for (const auto& c : cases) {
    const auto got = spansOf(c.text);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.want[i].text) << c.what << " " << i;
      EXPECT_EQ(got[i].tone, c.want[i].tone) << c.what << " " << i;
    }
  }
}

class Model : public testing::reportTest {
 protected:
  world wd;
};

// The summary carries its emphasis as tones, so the web page and the
// terminal read the same lines without either parsing the other's text.
TEST_F(Model, SummaryLinesCarryBulletTonesAndStrongNames) {
  testing::buildSample(wd);
  const report m = testing::reportOf(wd.res);
  ASSERT_GE(m.summary.size(), 3u);
  const summaryLine& best = m.summary[0];
  EXPECT_EQ(best.kind, lineKind::bullet);
  EXPECT_EQ(best.tone, Tone::good);
  ASSERT_EQ(best.spans.size(), 3u);
  EXPECT_EQ(best.spans[1].text, "Cloudflare");
  EXPECT_EQ(best.spans[1].tone, Tone::strong);
  const summaryLine& hint = m.summary.back();
  EXPECT_EQ(hint.kind, lineKind::hint);
  EXPECT_EQ(plainText(hint.spans), "To use it: set your DNS servers to 127.0.0.11, 127.0.0.12");
  for (const auto& line : m.summary)
    for (const auto& s : line.spans) EXPECT_EQ(s.text.find_first_of("\x01\x02\33"), std::string::npos) << s.text;
}

// The machine's own resolver is named by its address in the roster and
// worded in the reader's language by the report; JSON stays in English.
TEST_F(Model, MachineResolverIsWordedInTheLanguageExceptInJson) {
  testing::buildSample(wd);
  const std::string english = toJSON(testing::reportOf(wd.res));
  curLang = "zh-CN";
  const report m = testing::reportOf(wd.res);
  const auto sys =
      std::find_if(m.rows.begin(), m.rows.end(), [](const tableRow& r) { return r.name.tone == Tone::accent; });
  ASSERT_NE(sys, m.rows.end());
  EXPECT_EQ(sys->name.text, "当前 DNS 127.0.0.53");
  EXPECT_EQ(sys->address, "127.0.0.53");
  const std::string doc = toJSON(m);
  EXPECT_NE(doc.find("\"name\": \"Current DNS 127.0.0.53\""), std::string::npos) << doc;
  EXPECT_EQ(doc, english);
}

// The Edge cell is the ranked target's; the baseline is the whole run's:
// the median of every measured baseline hop, at the address most of them got.
TEST_F(Model, EdgeCellsFromTheBestTargetBaselineFromEveryTarget) {
  using testing::hop;
  using testing::ms;
  auto& a = wd.add("a", "A");
  auto& b = wd.add("b", "B");
  auto& c = wd.add("c", "C");
  testing::setEdge(wd.up(a, "udp", {10 * ms}), {hop("cdn.example", "192.0.2.1", 12 * ms)},
                   hop("any.example", "192.0.2.9", 4 * ms));
  testing::setEdge(wd.up(a, "dot", {20 * ms}), {hop("cdn.example", "192.0.2.2", 3 * ms)},
                   hop("any.example", "192.0.2.9", 6 * ms));
  testing::setEdge(wd.up(b, "udp", {30 * ms}), {hop("cdn.example", "0.0.0.0", edgeState::blocked)},
                   hop("any.example", "192.0.2.8", 10 * ms));
  testing::setEdge(wd.up(c, "udp", {40 * ms}), {hop("cdn.example", "", edgeState::noAnswer)},
                   hop("any.example", "", edgeState::noAnswer));
  wd.down(wd.add("d", "D"), "udp", "timeout");
  const report m = testing::reportOf(wd.res);
  EXPECT_TRUE(m.edgeChecked);
  EXPECT_NE(m.legendEdge, "");
  std::vector<std::string> cells;
  for (const auto& rw : m.rows) cells.push_back(rw.edge.text);
  EXPECT_EQ(cells, (std::vector<std::string>{"12", "–", "–", "–"}));
  EXPECT_EQ(m.baseline.name, "any.example");
  EXPECT_EQ(m.baseline.address, "192.0.2.9");
  EXPECT_EQ(m.baseline.rtt, 6 * ms);

  // A run without the check: no column, no legend, no baseline.
  for (auto& t : wd.res.targets) testing::setEdge(*t, {});
  const report plain = testing::reportOf(wd.res);
  EXPECT_FALSE(plain.edgeChecked);
  EXPECT_EQ(plain.legendEdge, "");
  EXPECT_EQ(plain.baseline.name, "");
}

TEST_F(Model, RowsFollowTheChosenRanking) {
  auto& quick = wd.add("quick", "Quick");
  auto& nearby = wd.add("nearby", "Near");
  wd.up(quick, "udp", {10 * testing::ms}).edge = 20 * testing::ms;
  wd.up(nearby, "udp", {12 * testing::ms}).edge = 5 * testing::ms;
  runFacts facts;
  for (auto [order, want] : {std::pair{rankBy::score, "Quick"}, std::pair{rankBy::web, "Near"}}) {
    facts.order = order;
    const report m = makeReport(wd.res, facts);
    ASSERT_EQ(m.rows.size(), 2u);
    EXPECT_EQ(m.rows[0].name.text, want);
    EXPECT_EQ(m.rows[0].rank, "1");
    EXPECT_EQ(m.rows[0].name.tone, Tone::strong);
    // The summary's fastest is the lowest score whatever the order.
    EXPECT_EQ(plainText(m.summary[0].spans), "Fastest: Quick over UDP, 10 ms (uncached – ms)");
  }
}

// The report is a value of its own: every writer gives the same bytes after
// the run it was made from, its resolvers and its clients are gone.
TEST_F(Model, ReportOutlivesTheRunItWasMadeFrom) {
  auto gone = std::make_unique<world>();
  testing::buildSample(*gone);
  const report m = testing::reportOf(gone->res, "x", 42 * kSecond, 20);
  std::vector<std::string> before;
  for (const auto& f : kReportFormats) {
    StringWriter w;
    printReport(w, m, f.format);
    before.push_back(w.text);
  }
  gone.reset();
  for (std::size_t i = 0; i < std::size(kReportFormats); ++i) {
    StringWriter w;
    printReport(w, m, kReportFormats[i].format);
    EXPECT_EQ(w.text, before[i]) << kReportFormats[i].id;
  }
  for (const auto& t : m.res->targets) EXPECT_EQ(t->c, nullptr) << "a copy holds no client";
}

}  // namespace
}  // namespace tovarix
