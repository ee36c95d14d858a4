#include "report/model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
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

}  // namespace
}  // namespace tovarix
