// The program in a real terminal (a tmux pane): the progress displays, the
// table after them, and Ctrl-C in the middle of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>

#include "core/text.h"
#include "history/store.h"
#include "lab.h"
#include "support/paths.h"
#include "support/tmux_session.h"

namespace tovarix::testing {
namespace {

using namespace std::chrono_literals;

// Generous: the machine may be busy with other builds.
constexpr auto kSeeProgress = 60s;
constexpr auto kRunEnds = 120s;
constexpr auto kInterruptEnds = 20s;

// One slow resolver keeps a run on screen for a few seconds: every reply waits.
const std::vector<labResolver> kSlowLab = {
    {.id = "slow", .name = "Slow Lab", .group = "global", .ip = "127.0.0.31", .delay = 120 * kMillisecond},
};

bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }
bool hasDog(const std::string& screen) { return has(screen, "▀") || has(screen, "▄"); }

// The dog's status line or the progress line: a percentage, then the label.
bool showsProgress(const std::string& screen) {
  return std::regex_search(screen, std::regex("\\d+%  Slow Lab UDP"));
}

class InTerminal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (TmuxSession::available()) lab_ = new Lab(kSlowLab);
  }
  static void TearDownTestSuite() {
    delete lab_;
    lab_ = nullptr;
  }
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
  }

  // A session running the program over UDP only, with rounds rounds; with
  // redirect ("1>" or "2>") and file, that stream goes to the file instead.
  static std::unique_ptr<TmuxSession> start(int cols, int rounds, const std::vector<std::string>& extraArgs,
                                            const std::vector<std::string>& extraEnv,
                                            const std::string& redirect = "", const std::string& file = "") {
    std::vector<std::string> argv;
    if (!redirect.empty()) argv = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" " + redirect + "\"$f\"", "sh", file};
    for (const auto& a : programCommand(programPath())) argv.push_back(a);
    for (const auto& a : {std::string("--resolvers"), lab_->listFile(), std::string("-p"),
                          std::string("udp"), std::string("-n"), std::to_string(rounds)})
      argv.push_back(a);
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    std::vector<std::string> env = baseEnv(tempDir());
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto s = std::make_unique<TmuxSession>(cols, 30, argv, env);
    EXPECT_TRUE(s->ok()) << "tmux session did not start";
    return s;
  }

  static Lab* lab_;
};

Lab* InTerminal::lab_ = nullptr;

// Escape sequences other than erasing the line and hiding or showing the cursor.
std::vector<std::string> otherEscapes(const std::string& bytes) {
  std::vector<std::string> found;
  const std::regex seq("\33\\[[0-9;?]*[A-Za-z]");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), seq); it != std::sregex_iterator(); ++it) {
    const std::string s = it->str();
    if (s != "\33[K" && s != "\33[?25l" && s != "\33[?25h") found.push_back(s);
  }
  return found;
}

TEST_F(InTerminal, ProgressLineWhenColourIsOff) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> kCases = {
      {{}, {"NO_COLOR=1", "COLORTERM=truecolor"}},
      {{"--no-color"}, {"COLORTERM=truecolor"}},
  };
  for (const auto& [args, env] : kCases) {
    SCOPED_TRACE(::testing::PrintToString(args) + ::testing::PrintToString(env));
    auto s = start(100, 20, args, env);
    std::string seen;
    EXPECT_TRUE(s->waitForScreen([&](const std::string& sc) { return showsProgress(seen = sc); }, kSeeProgress))
        << seen;
    EXPECT_TRUE(has(seen, "─")) << "the empty part of the bar, uncoloured:\n" << seen;
    EXPECT_FALSE(hasDog(seen)) << seen;

    ASSERT_EQ(s->waitForExit(kRunEnds), 0) << s->screen();
    const std::string end = s->screen();
    EXPECT_TRUE(has(end, "› Fastest: Slow Lab over UDP")) << end;
    EXPECT_FALSE(showsProgress(end)) << "the line is erased before the table:\n" << end;
    const std::string bytes = s->written();
    EXPECT_EQ(otherEscapes(bytes), std::vector<std::string>{}) << "no colour anywhere";
    EXPECT_TRUE(cursorRestored(bytes));
    EXPECT_TRUE(s->cursorVisible());
  }
}

// A console that refuses escape sequences (an old Windows console) gets
// none at all: no colour, no dog, no cursor control, a progress line that
// pads with spaces instead of erasing.
TEST_F(InTerminal, ConsoleWithoutEscapesGetsNoEscapeByte) {
  auto s = start(100, 20, {}, {"TOVARIX_TEST_REFUSE_VT=1", "COLORTERM=truecolor"});
  std::string seen;
  EXPECT_TRUE(s->waitForScreen([&](const std::string& sc) { return showsProgress(seen = sc); }, kSeeProgress))
      << seen;
  EXPECT_FALSE(hasDog(seen)) << seen;
  ASSERT_EQ(s->waitForExit(kRunEnds), 0) << s->screen();
  const std::string end = s->screen();
  EXPECT_TRUE(has(end, "› Fastest: Slow Lab over UDP")) << end;
  EXPECT_FALSE(showsProgress(end)) << "the line is blanked before the table:\n" << end;
  EXPECT_EQ(s->written().find('\33'), std::string::npos) << s->written();
}

TEST_F(InTerminal, RunningDogInColour) {
  auto s = start(100, 40, {}, {"COLORTERM=truecolor"});
  std::string seen;
  EXPECT_TRUE(s->waitForScreen([&](const std::string& sc) { return hasDog(sc) && showsProgress(seen = sc); },
                               kSeeProgress))
      << seen;
  EXPECT_TRUE(std::regex_search(seen, std::regex("\n *\\d+%  Slow Lab UDP"))) << seen;
  EXPECT_FALSE(s->cursorVisible()) << "hidden while the dog runs";

  ASSERT_EQ(s->waitForExit(kRunEnds), 0) << s->screen();
  const std::string end = s->screen();
  EXPECT_FALSE(hasDog(end)) << "the dog is erased:\n" << end;
  EXPECT_TRUE(has(end, "Fastest: ")) << end;
  const std::string bytes = s->written();
  EXPECT_TRUE(has(bytes, "\33[38;2;226;128;58m")) << "truecolour coat";
  EXPECT_TRUE(has(bytes, "\33[1mSlow Lab\33[0m")) << "the table is coloured too";
  EXPECT_TRUE(cursorRestored(bytes));
  EXPECT_TRUE(s->cursorVisible());
}

TEST_F(InTerminal, NarrowWindowGetsTheProgressLine) {
  // 25 columns leave the dog too short a track; 26 are enough.
  const std::vector<std::pair<int, bool>> kCases = {{25, false}, {26, true}};
  for (const auto& [cols, dog] : kCases) {
    SCOPED_TRACE(cols);
    auto s = start(cols, 20, {}, {});
    ASSERT_EQ(s->waitForExit(kRunEnds), 0) << s->screen();
    const std::string bytes = s->written();
    EXPECT_EQ(has(bytes, "▀"), dog);
    EXPECT_EQ(has(bytes, "\33[38;5;173m"), dog) << "256-colour coat without COLORTERM";
    EXPECT_EQ(has(bytes, "━"), !dog) << "the bar of the progress line";
    EXPECT_TRUE(has(bytes, "%  \33[2mSlow Lab UDP\33[0m")) << "a dim label either way";
    EXPECT_TRUE(cursorRestored(bytes));
    EXPECT_TRUE(s->cursorVisible());
  }
}

TEST_F(InTerminal, RedirectedStreamCarriesNoTerminalOutput) {
  struct redirectCase {
    std::string redirect;
    bool progressOnScreen;  // standard error still on the terminal
  };
  const std::vector<redirectCase> kCases = {{"1>", true}, {"2>", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.redirect);
    const std::string file = tempDir() + "/redirected";
    auto s = start(100, 20, {}, {"COLORTERM=truecolor"}, c.redirect, file);
    ASSERT_EQ(s->waitForExit(kRunEnds), 0) << s->screen();
    const std::string bytes = s->written();
    const std::string saved = slurp(file);
    EXPECT_EQ(saved.find('\33'), std::string::npos) << saved;
    EXPECT_EQ(has(bytes, "▀"), c.progressOnScreen);
    EXPECT_EQ(has(bytes + saved, "Slow Lab UDP"), c.progressOnScreen) << "no progress at all";
    // The table goes wherever standard output goes, coloured only on the terminal.
    EXPECT_TRUE(has(c.progressOnScreen ? saved : bytes, "Fastest: ")) << saved << bytes;
    EXPECT_EQ(has(bytes, "\33[1mSlow Lab\33[0m"), !c.progressOnScreen);
    EXPECT_TRUE(cursorRestored(bytes));
    EXPECT_TRUE(s->cursorVisible());
  }
}

// Waits until the screen shows what seen looks for, presses Ctrl-C and
// expects the program to end with 130 within kInterruptEnds; the screen then.
std::string interruptWhen(TmuxSession& s, const std::function<bool(const std::string&)>& seen,
                          std::chrono::seconds within) {
  std::string screen;
  EXPECT_TRUE(s.waitForScreen([&](const std::string& sc) { return seen(screen = sc); }, within)) << screen;
  const auto pressed = std::chrono::steady_clock::now();
  s.sendKeys("C-c");
  EXPECT_EQ(s.waitForExit(kInterruptEnds), 130) << s.screen();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, kInterruptEnds);
  return s.screen();
}

TEST_F(InTerminal, CtrlCEndsTheRunWithoutTable) {
  const std::vector<std::vector<std::string>> kCases = {{"COLORTERM=truecolor"}, {"NO_COLOR=1"}};
  for (const auto& env : kCases) {
    SCOPED_TRACE(env[0]);
    // Far more rounds than the run gets through before the interrupt.
    auto s = start(100, 100, {}, env);
    const std::string end = interruptWhen(*s, showsProgress, kSeeProgress);
    EXPECT_TRUE(has(end, "tovarix: interrupted")) << end;
    EXPECT_FALSE(has(end, "Fastest")) << end;
    EXPECT_FALSE(has(end, "Median in ms")) << end;
    EXPECT_FALSE(hasDog(end) || showsProgress(end)) << "the display is gone:\n" << end;
    EXPECT_TRUE(cursorRestored(s->written()));
    EXPECT_TRUE(s->cursorVisible());
  }
}

// Ctrl-C while --every waits for the next run ends the wait at once: the
// finished run is kept and the trend still shown.
TEST_F(InTerminal, CtrlCEndsARepeatBetweenRunsKeepingThem) {
  const std::string history = tempDir() + "/history.sqlite";
  auto s = start(100, 2, {"--every", "1m", "--repeat", "3", "--history-file", history}, {"NO_COLOR=1"});
  const std::regex runLine("[0-9]{2}:[0-9]{2}  Fastest: Slow Lab");
  // Ends well under the minute the wait had left.
  const std::string end =
      interruptWhen(*s, [&](const std::string& sc) { return std::regex_search(sc, runLine); }, kRunEnds);
  EXPECT_TRUE(has(end, "tovarix: interrupted")) << end;
  EXPECT_EQ(std::distance(std::sregex_iterator(end.begin(), end.end(), runLine), std::sregex_iterator()), 1) << end;
  auto store = historyStore::open(history);
  ASSERT_TRUE(store) << store.error().text;
  auto runs = store->runs({});
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->size(), 1u);
}

// The printed lines after the progress display is gone: everything from the
// title on, without escapes or carriage returns.
std::vector<std::string> resultLines(const std::string& bytes) {
  std::string text = std::regex_replace(bytes, std::regex("\33\\[[0-9;?]*[A-Za-z]|\r"), "");
  const auto at = text.find("tovarix ");
  return splitText(at == std::string::npos ? text : text.substr(at), "\n");
}

// No line of the result needs the terminal to wrap it; the table is narrowed
// (short headers) only in a window narrower than the table itself.
TEST_F(InTerminal, ResultFitsTheWindow) {
  std::size_t natural = 0;  // the table's own width, from the widest window
  for (int cols : {120, 80, 60}) {
    SCOPED_TRACE(cols);
    auto s = start(cols, 2, {"-p", "udp,tcp", "--lang", "ja", "--no-color"}, {});
    ASSERT_EQ(s->waitForExit(kRunEnds), 0) << s->screen();
    const auto lines = resultLines(s->written());
    std::size_t widest = 0;
    for (const auto& l : lines) {
      EXPECT_LE(displayWidth(l), static_cast<std::size_t>(cols)) << l;
      widest = std::max(widest, displayWidth(l));
    }
    EXPECT_GT(widest, static_cast<std::size_t>(cols) * 3 / 4) << "the notes use the width";
    const std::string all = joinText(lines, "\n");
    if (cols == 120) {
      auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return has(l, "DNSSEC"); });
      ASSERT_NE(header, lines.end()) << all;
      natural = displayWidth(*header);
    }
    EXPECT_EQ(has(all, "初回"), natural > static_cast<std::size_t>(cols)) << all;
  }
}

}  // namespace
}  // namespace tovarix::testing
