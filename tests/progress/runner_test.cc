#include "progress/runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "core/paint.h"
#include "core/text.h"
#include "support/os.h"

namespace tovarix {
namespace {

using namespace std::chrono_literals;

// Long enough that no tick happens during a test that wants none.
constexpr std::chrono::milliseconds kNoTick = std::chrono::hours(1);

// Sets COLORTERM for one test and restores it.
class ColorTermScope {
 public:
  explicit ColorTermScope(const char* value) {
    if (const char* old = getenv("COLORTERM")) old_ = old, had_ = true;
    if (value) testing::setVar("COLORTERM", value);
    else testing::unsetVar("COLORTERM");
  }
  ~ColorTermScope() {
    if (had_) testing::setVar("COLORTERM", old_);
    else testing::unsetVar("COLORTERM");
  }

 private:
  std::string old_;
  bool had_ = false;
};

// A writer that may be read while the ticker writes, optionally slow.
class LockedWriter final : public Writer {
 public:
  explicit LockedWriter(std::chrono::microseconds delay = 0us) : delay_(delay) {}
  void write(std::string_view s) override {
    if (delay_ > 0us) std::this_thread::sleep_for(delay_);
    std::lock_guard lock(mu_);
    text_.append(s);
    ++writes_;
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  int writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  std::chrono::microseconds delay_;
  std::mutex mu_;
  std::string text_;
  int writes_ = 0;
};

// The dog as it should look, kept here apart from the program's own table.
const char* const kWantFrames[2][6] = {
    {"...........O..O.", ".OO........OOOOO", "O..OOOOOOOOOKOOC", ".OOOOOOOOOOOCCCK", "..OOCCCCCCOOC...",
     "..O..O....O..O.."},
    {"...........O..O.", ".OO........OOOOO", "O..OOOOOOOOOKOOC", ".OOOOOOOOOOOCCCK", "..OOCCCCCCOOC...",
     "...OO......OO..."},
};

// Reads one line of dog back into its two pixel rows; fails on anything the
// renderer should not produce.
bool decodeLine(std::string_view line, bool trueColor, std::string& top, std::string& bottom) {
  std::map<std::string, char> fg, bg;
  fg[trueColor ? "38;2;226;128;58" : "38;5;173"] = 'O';
  fg[trueColor ? "38;2;247;228;196" : "38;5;223"] = 'C';
  fg[trueColor ? "38;2;40;32;28" : "38;5;235"] = 'K';
  for (const auto& [p, c] : fg) bg["4" + p.substr(1)] = c;
  auto sgr = [&](std::string_view& s, std::string& param) {
    if (s.substr(0, 2) != "\33[") return false;
    auto m = s.find('m');
    if (m == std::string_view::npos) return false;
    param = std::string(s.substr(2, m - 2));
    s.remove_prefix(m + 1);
    return true;
  };
  const std::string_view upper = "▀", lower = "▄", reset = "\33[0m";
  while (!line.empty()) {
    if (line[0] == ' ') {
      top += '.', bottom += '.';
      line.remove_prefix(1);
      continue;
    }
    std::string p1, p2;
    if (!sgr(line, p1) || !fg.count(p1)) return false;
    bool two = line.substr(0, 2) == "\33[";
    if (two && (!sgr(line, p2) || !bg.count(p2))) return false;
    bool isUpper = line.substr(0, upper.size()) == upper;
    if (!isUpper && line.substr(0, lower.size()) != lower) return false;
    line.remove_prefix(upper.size());
    if (line.substr(0, reset.size()) != reset) return false;
    line.remove_prefix(reset.size());
    if (two && !isUpper) return false;
    if (two) top += fg[p1], bottom += bg[p2];
    else if (isUpper) top += fg[p1], bottom += '.';
    else top += '.', bottom += fg[p1];
  }
  return true;
}

TEST(DogColor, SequencesForForeAndBackground) {
  struct Case {
    char letter;
    bool background, trueColor;
    std::string want;
  };
  const Case cases[] = {
      {'O', false, false, "\33[38;5;173m"},        {'O', false, true, "\33[38;2;226;128;58m"},
      {'C', true, false, "\33[48;5;223m"},         {'C', true, true, "\33[48;2;247;228;196m"},
      {'K', false, false, "\33[38;5;235m"},        {'K', true, true, "\33[48;2;40;32;28m"},
      {'.', false, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dogColor(c.letter, c.background, c.trueColor), c.want)
        << c.letter << " bg=" << c.background << " tc=" << c.trueColor;
  }
}

TEST(DogColor, DepthFollowsColorTerm) {
  struct Case {
    const char* value;
    std::string want;
  };
  const Case cases[] = {
      {"truecolor", "\33[38;2;226;128;58m"}, {"24bit", "\33[38;2;226;128;58m"},
      {"TrueColor", "\33[38;5;173m"},        {"yes", "\33[38;5;173m"},
      {"", "\33[38;5;173m"},                 {nullptr, "\33[38;5;173m"},
  };
  for (const auto& c : cases) {
    ColorTermScope env(c.value);
    EXPECT_EQ(dogColor('O', false), c.want) << (c.value ? c.value : "(unset)");
  }
  ColorTermScope env("24bit");
  EXPECT_EQ(dogColor('C', true), "\33[48;2;247;228;196m");
}

TEST(DogLine, CellsForEachPixelPair) {
  struct Case {
    std::string top, bottom;
    bool trueColor;
    std::string want;
  };
  const Case cases[] = {
      {"..", "..", false, "  "},
      {"O", ".", false, "\33[38;5;173m▀\33[0m"},
      {".", "C", false, "\33[38;5;223m▄\33[0m"},
      {"O", "C", false, "\33[38;5;173m\33[48;5;223m▀\33[0m"},
      {"O", "C", true, "\33[38;2;226;128;58m\33[48;2;247;228;196m▀\33[0m"},
      {".K", "..", true, " \33[38;2;40;32;28m▀\33[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dogLine(c.top, c.bottom, c.trueColor), c.want) << c.top << "/" << c.bottom;
  }
}

TEST(DogDrawing, FramesDecodeToTheDog) {
  for (int frame : {0, 1, 2, 3}) {
    for (bool tc : {false, true}) {
      for (int offset : {0, 7, 40}) {
        std::string drawing = dogDrawing(frame, offset, "status", false, tc);
        auto lines = splitText(drawing, "\n");
        ASSERT_EQ(lines.size(), 4u) << quoteText(drawing);
        for (int pair = 0; pair < 3; ++pair) {
          std::string_view l = lines[pair];
          ASSERT_EQ(l.substr(0, 4), "\r\33[K");
          l.remove_prefix(4);
          ASSERT_EQ(l.substr(0, offset), std::string(offset, ' '));
          l.remove_prefix(offset);
          std::string top, bottom;
          ASSERT_TRUE(decodeLine(l, tc, top, bottom)) << quoteText(std::string(l));
          EXPECT_EQ(top, kWantFrames[frame % 2][2 * pair]) << "frame " << frame << " pair " << pair;
          EXPECT_EQ(bottom, kWantFrames[frame % 2][2 * pair + 1]) << "frame " << frame << " pair " << pair;
        }
        EXPECT_EQ(lines[3], "\r\33[Kstatus");
      }
    }
  }
  EXPECT_EQ(dogDrawing(0, 0, "", true, false).substr(0, 8), "\33[3A\r\33[K");
}

TEST(DogOffset, MovesAcrossTheTrack) {
  struct Case {
    std::int64_t done, total;
    int track, want;
  };
  const Case cases[] = {
      {0, 120, 40, 0},  {60, 120, 40, 20}, {120, 120, 40, 40}, {1, 3, 8, 2},
      {5, 0, 40, 0},    {0, -1, 40, 0},    {130, 120, 40, 40}, {-1, 120, 40, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dogOffset(c.done, c.total, c.track), c.want) << c.done << "/" << c.total << " on " << c.track;
  }
}

TEST(DogStatus, PercentAndDimLabel) {
  bool old = useColor;
  resolver r;
  r.Name = "Quad9";
  target t;
  t.r = &r;
  t.proto = Proto::doh;
  useColor = false;
  EXPECT_EQ(dogStatus(60, 120, t), " 50%  Quad9 DoH");
  EXPECT_EQ(dogStatus(1, 0, t), "100%  Quad9 DoH");
  useColor = true;
  EXPECT_EQ(dogStatus(0, 120, t), "  0%  \33[2mQuad9 DoH\33[0m");
  useColor = old;
}

TEST(StartRunner, TrackFollowsConsoleWidth) {
  struct Case {
    int cols, track;  // track 0: no runner
  };
  const Case cases[] = {{0, 0}, {-5, 0}, {25, 0}, {26, 8}, {40, 22}, {57, 39}, {58, 40}, {300, 40}};
  for (const auto& c : cases) {
    StringWriter w;
    auto r = startRunner(w, c.cols, kNoTick);
    if (c.track == 0) {
      EXPECT_EQ(r, nullptr) << c.cols;
      EXPECT_EQ(w.text, "") << c.cols;
      continue;
    }
    ASSERT_NE(r, nullptr) << c.cols;
    EXPECT_EQ(r->track(), c.track) << c.cols;
    r->finish();
    // Nothing was drawn, so finishing only shows the cursor again.
    EXPECT_EQ(w.text, "\33[?25l\33[?25h") << c.cols;
  }
}

TEST(Runner, UpdatesRedrawInPlaceAndFinishErases) {
  ColorTermScope env("truecolor");
  StringWriter w;
  auto r = startRunner(w, 58, kNoTick);
  ASSERT_NE(r, nullptr);
  r->update(60, 120, " 50%  A UDP");
  r->update(120, 120, "100%  B TCP");
  r->finish();
  r->update(1, 2, "late");  // after finish: nothing more is drawn
  r->finish();              // and a second finish writes nothing
  std::string want = "\33[?25l" + dogDrawing(0, 20, " 50%  A UDP", false, true) +
                     dogDrawing(0, 40, "100%  B TCP", true, true) + "\33[3A\r\33[J\33[?25h";
  EXPECT_EQ(w.text, want);
}

TEST(Runner, EachDrawIsOneWrite) {
  LockedWriter w;
  auto r = startRunner(w, 80, kNoTick);
  ASSERT_NE(r, nullptr);
  r->update(1, 2, "x");
  r->update(2, 2, "y");
  EXPECT_EQ(w.writes(), 3);  // hide, then one per draw
  r->finish();
}

TEST(Runner, TickerAnimatesLegsBeforeAnyUpdate) {
  ColorTermScope env(nullptr);
  LockedWriter w;
  auto r = startRunner(w, 26, 2ms);
  ASSERT_NE(r, nullptr);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (w.writes() < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  r->finish();
  std::string text = w.text();
  ASSERT_EQ(text.substr(0, 6), "\33[?25l");
  // Pieces between the moves up: the first frame, the redraws, the erase.
  auto pieces = splitText(std::string_view(text).substr(6), "\33[3A");
  ASSERT_GE(pieces.size(), 5u);
  // The first tick makes frame 1: the second leg position, at the left edge,
  // with an empty status line.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i], dogDrawing(static_cast<int>(i + 1), 0, "", false, false)) << "tick " << i + 1;
  }
  EXPECT_EQ(pieces.back(), "\r\33[J\33[?25h");
}

TEST(Runner, DestructionShowsTheCursor) {
  StringWriter w;
  {
    auto r = startRunner(w, 30, kNoTick);
    ASSERT_NE(r, nullptr);
    r->update(0, 10, "");
  }
  std::string tail = "\33[3A\r\33[J\33[?25h";
  ASSERT_GE(w.text.size(), tail.size());
  EXPECT_EQ(w.text.substr(w.text.size() - tail.size()), tail);
}

TEST(Runner, FinishWhileTickingAndUpdatingNeverDeadlocks) {
  constexpr int kCycles = 150;
  constexpr int kUpdaters = 3;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread cycles([&] {
    for (int c = 0; c < kCycles; ++c) {
      // A slow terminal keeps ticks in the middle of their write when finish comes.
      LockedWriter w(c % 2 ? 200us : 0us);
      auto r = startRunner(w, 60, 1ms);
      std::vector<std::thread> updaters;
      for (int u = 0; u < kUpdaters; ++u) {
        updaters.emplace_back([&, u] {
          for (int k = 0; k < 20; ++k) r->update(k, 20, strf("%d/%d", u, k));
        });
      }
      if (c % 3 == 0) std::this_thread::sleep_for(2ms);
      r->finish();
      for (auto& t : updaters) t.join();
      std::string text = w.text();
      // Nothing may follow the erase and the cursor must come back last;
      // finishing before anything was drawn only shows the cursor.
      const std::string tail = "\33[3A\r\33[J\33[?25h";
      bool drew = text.find("\r\33[K") != std::string::npos;
      bool endsRight = drew ? text.ends_with(tail) : text == "\33[?25l\33[?25h";
      if (!endsRight || text.find("\33[?25h") != text.size() - 6) ++bad;
    }
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  if (!done) {
    std::fprintf(stderr, "runner start/finish cycles deadlocked\n");
    std::_Exit(1);
  }
  cycles.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tovarix
