#include "progress/prog_line.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/paint.h"
#include "core/text.h"
#include "ui/catalog.h"

namespace tovarix {
namespace {

// Sets the colour switch for one test and puts it back.
class ColorScope {
 public:
  explicit ColorScope(bool on) : old_(useColor) { useColor = on; }
  ~ColorScope() { useColor = old_; }

 private:
  bool old_;
};

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

struct Fixture {
  resolver r;
  target t;
  Fixture(std::string name, Proto proto) {
    r.Name = std::move(name);
    t.r = &r;
    t.proto = proto;
  }
};

TEST(ProgLine, PlainLineForCounts) {
  ColorScope color(false);
  Fixture f("Quad9", Proto::udp);
  struct Case {
    std::int64_t done, total;
    int filled;
    std::string pct;
  };
  const Case cases[] = {
      {0, 120, 0, "  0"},  {120, 120, 24, "100"}, {1, 120, 0, "  0"},  {5, 120, 1, "  4"},
      {60, 120, 12, " 50"}, {1, 1, 24, "100"},    {0, 0, 0, "  0"},    {1, 0, 24, "100"},
      {0, 1, 0, "  0"},    {130, 120, 24, "108"},  // past the total: the bar stays whole
  };
  for (const auto& c : cases) {
    StringWriter w;
    progLine line(w);
    line.update(c.done, c.total, f.t);
    std::string want = "\r\33[K  " + rep("━", c.filled) + rep("─", 24 - c.filled) + " " + c.pct + "%  Quad9 UDP";
    EXPECT_EQ(w.text, want) << c.done << "/" << c.total;
  }
}

TEST(ProgLine, DownloadShowsBytesAndTheWholeWhenKnown) {
  ColorScope color(false);
  constexpr std::int64_t kMiB = 1 << 20;
  struct Case {
    std::int64_t got, total;
    int filled;
    std::string words;
  };
  const Case cases[] = {
      {0, -1, 0, "downloading the list · 0 B"},
      {1023, -1, 0, "downloading the list · 1023 B"},
      {1536, -1, 0, "downloading the list · 1 KiB"},
      {3 * kMiB / 2, -1, 0, "downloading the list · 1.5 MiB"},
      {kMiB, 4 * kMiB, 6, "downloading the list · 1.0 MiB of 4.0 MiB"},
      {4 * kMiB, 4 * kMiB, 24, "downloading the list · 4.0 MiB of 4.0 MiB"},
      {0, 0, 0, "downloading the list · 0 B of 0 B"},
  };
  for (const auto& c : cases) {
    StringWriter w;
    progLine line(w);
    line.downloading(c.got, c.total);
    EXPECT_EQ(w.text, "\r\33[K  " + rep("━", c.filled) + rep("─", 24 - c.filled) + " " + c.words)
        << c.got << "/" << c.total;
  }
}

TEST(ProgLine, ColouredLineUsesOneCharacterTwoColours) {
  ColorScope color(true);
  Fixture f("Quad9", Proto::dot);
  const std::string label = "\33[2mQuad9 DoT\33[0m";
  struct Case {
    std::int64_t done, total;
    std::string want;
  };
  const Case cases[] = {
      {60, 120, "\r\33[K  \33[36m" + rep("━", 12) + "\33[0m\33[2m" + rep("━", 12) + "\33[0m  50%  " + label},
      // A full bar has no dim part, an empty bar no cyan part.
      {120, 120, "\r\33[K  \33[36m" + rep("━", 24) + "\33[0m 100%  " + label},
      {0, 120, "\r\33[K  \33[2m" + rep("━", 24) + "\33[0m   0%  " + label},
  };
  for (const auto& c : cases) {
    StringWriter w;
    progLine line(w);
    line.update(c.done, c.total, f.t);
    EXPECT_EQ(w.text, c.want) << c.done << "/" << c.total;
  }
}

TEST(ProgLine, WideNamesAreWrittenUnchanged) {
  ColorScope color(false);
  Fixture f("阿里云公共 DNS（杭州）", Proto::doq);
  StringWriter w;
  progLine line(w);
  line.update(3, 4, f.t);
  EXPECT_EQ(w.text, "\r\33[K  " + rep("━", 18) + rep("─", 6) + "  75%  阿里云公共 DNS（杭州） DoQ");
}

// The machine's own resolver is named by its address; the line words it.
TEST(ProgLine, MachineResolverInTheLanguage) {
  ColorScope color(false);
  const std::string lang = curLang;
  curLang = "zh-CN";
  Fixture f("10.0.0.1", Proto::udp);
  f.r.Group = std::string(kSystemGroup);
  EXPECT_EQ(progLabel(f.t), "当前 DNS 10.0.0.1 UDP");
  curLang = lang;
}

// A console that refused escapes: a shorter line pads over the longer one
// before it, and clearing blanks what is on screen; never an escape byte.
TEST(ProgLine, WithoutEscapesSpacesStandForTheErase) {
  ColorScope color(false);
  Fixture longer("Cloudflare", Proto::doh), shorter("Q9", Proto::udp);
  StringWriter w;
  progLine line(w, false);
  line.update(1, 2, longer.t);
  const std::string first = "  " + rep("━", 12) + rep("─", 12) + "  50%  Cloudflare DoH";
  EXPECT_EQ(w.text, "\r" + first);
  w.text.clear();
  line.update(2, 2, shorter.t);
  const std::string second = "  " + rep("━", 24) + " 100%  Q9 UDP";
  EXPECT_EQ(w.text, "\r" + second + std::string(displayWidth(first) - displayWidth(second), ' '));
  w.text.clear();
  line.clear();
  EXPECT_EQ(w.text, "\r" + std::string(displayWidth(second), ' ') + "\r");
  w.text.clear();
  line.clear();
  EXPECT_EQ(w.text, "\r\r") << "nothing left to blank";
}

TEST(ProgLine, ClearErasesWithoutLineBreak) {
  StringWriter w;
  progLine line(w);
  line.clear();
  EXPECT_EQ(w.text, "\r\33[K");
}

TEST(ProgLine, ConcurrentUpdatesWriteWholeLines) {
  ColorScope color(true);
  Fixture f("Cloudflare", Proto::doh);
  constexpr int kThreads = 8;
  constexpr int kTotal = 120;
  constexpr int kPerThread = 400;

  // Every line a single update can produce, to recognise torn writes.
  std::set<std::string> valid;
  for (int d = 0; d <= kTotal; ++d) {
    StringWriter one;
    progLine ref(one);
    ref.update(d, kTotal, f.t);
    valid.insert(one.text.substr(4));  // without the leading erase
  }

  StringWriter w;
  progLine line(w);
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i) {
    workers.emplace_back([&, i] {
      for (int k = 0; k < kPerThread; ++k) {
        line.update((i * kPerThread + k) % (kTotal + 1), kTotal, f.t);
        if (k % 50 == 0) line.clear();
      }
    });
  }
  for (auto& t : workers) t.join();

  auto pieces = splitText(w.text, "\r\33[K");
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces.front(), "");
  int lines = 0;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i].empty()) continue;  // a clear
    ++lines;
    EXPECT_TRUE(valid.count(pieces[i])) << "torn line: " << quoteText(pieces[i]);
  }
  EXPECT_EQ(lines, kThreads * kPerThread);
}

}  // namespace
}  // namespace tovarix
