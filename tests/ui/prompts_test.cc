#include "ui/prompts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/paint.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "ui/catalog.h"
#include "ui/config.h"
#include "ui/ui_fixture.h"

namespace tovarix {
namespace {

using testing::ScopedEnv;

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string stripEscapes(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\33') {
      out += s[i];
      continue;
    }
    while (i < s.size() && s[i] != 'm') ++i;
  }
  return out;
}

// A menu reading a fixed answer text, writing to memory.
struct session {
  explicit session(std::string input, std::size_t chunk = 0, std::size_t buffer = BufReader::kMenuBuffer)
      : src(std::move(input), chunk), reader(src, buffer), m(reader, out, [](const std::string& c) { curLang = c; }) {}
  TextSource src;
  BufReader reader;
  StringWriter out;
  menu m;
};

class Prompts : public UiTest {};

TEST_F(Prompts, LineTrimsAndTellsTheEnd) {
  struct tc {
    std::string input;
    std::vector<menu::lineRead> want;
  };
  const tc cases[] = {
      {"  2 \r\n", {{"2", true}, {"", false}}},
      {"\n", {{"", true}, {"", false}}},
      {"last", {{"last", true}, {"", false}}},
      {"   ", {{"", false}}},
      {"", {{"", false}}},
      {"a\nb\n", {{"a", true}, {"b", true}, {"", false}}},
  };
  for (const auto& c : cases) {
    session s(c.input);
    for (const auto& w : c.want) {
      auto got = s.m.line();
      EXPECT_EQ(got.text, w.text) << ::testing::PrintToString(c.input);
      EXPECT_EQ(got.ok, w.ok) << ::testing::PrintToString(c.input);
    }
  }
}

// Terminals hand over a line at a time, and lines may be longer than the buffer.
TEST_F(Prompts, LinesSurviveSmallReadsAndSmallBuffers) {
  std::string longAnswer(100, '1');
  session s("12\n" + longAnswer + "\n3", /*chunk=*/3, /*buffer=*/8);
  EXPECT_EQ(s.m.line().text, "12");
  EXPECT_EQ(s.m.line().text, longAnswer);
  EXPECT_EQ(s.m.line().text, "3");
  EXPECT_FALSE(s.m.line().ok);
}

TEST_F(Prompts, AskTable) {
  struct tc {
    std::string input;
    int want;
    std::size_t complaints;
  };
  const tc cases[] = {
      {"\n", 2, 0},         {"3\n", 3, 0},      {"0\n", 0, 0},     {"  2  \n", 2, 0},
      {"+2\n", 2, 0},       {"1", 1, 0},        {"", -1, 0},       {"   ", -1, 0},
      {"4\nx\n-1\n1.5\n\n", 2, 4},              {"99999999999999999999\n1\n", 1, 1},
      {"4\n", -1, 1},       {"- 1\n+\n3\n", 3, 2},
  };
  for (const auto& c : cases) {
    session s(c.input);
    EXPECT_EQ(s.m.ask(2, 3), c.want) << ::testing::PrintToString(c.input);
    EXPECT_EQ(count(s.out.text, "  Enter a number from 1 to 3.\n"), c.complaints) << ::testing::PrintToString(c.input);
    EXPECT_EQ(count(s.out.text, "Choice [2]: "), c.complaints + 1) << ::testing::PrintToString(c.input);
  }
}

TEST_F(Prompts, AskPaintsPromptAndComplaint) {
  useColor = true;
  session s("x\n\n");
  EXPECT_EQ(s.m.ask(1, 2), 1);
  EXPECT_EQ(s.out.text,
            "\33[1mChoice\33[0m \33[2m[1]\33[0m: "
            "  \33[33mEnter a number from 1 to 2.\33[0m\n"
            "\33[1mChoice\33[0m \33[2m[1]\33[0m: ");
}

TEST_F(Prompts, PickTable) {
  struct tc {
    std::string input;
    std::vector<int> want;
  };
  const tc cases[] = {
      {"1,3", {1, 3}},          {"2-5", {2, 3, 4, 5}},    {"1 3", {1, 3}},
      {"1，3", {1, 3}},          {"3,1-2,2", {3, 1, 2, 2}}, {" 1 ,, 3 ", {1, 3}},
      {"5-5", {5}},             {"1，，2 ,3", {1, 2, 3}},  {"0", {}},
  };
  for (const auto& c : cases) {
    session s(c.input + "\n");
    auto got = s.m.pick("Regions", 5);
    EXPECT_TRUE(got.open) << c.input;
    EXPECT_EQ(got.nums, c.want) << c.input;
    EXPECT_EQ(count(s.out.text, "Enter one or more"), 0u) << c.input;
  }
}

// A rejected answer is reported and asked again; the next good one counts.
TEST_F(Prompts, PickRejects) {
  const std::string bad[] = {"3-2", "0,1", "6", "2-", "-2", "1-3-5", ",,", "", "1\t3", "a", "1,x", "00"};
  for (const auto& b : bad) {
    session s(b + "\n4\n");
    auto got = s.m.pick("Regions", 5);
    EXPECT_TRUE(got.open) << b;
    EXPECT_EQ(got.nums, std::vector<int>{4}) << b;
    EXPECT_EQ(count(s.out.text, "  Enter one or more numbers from 1 to 5, like 1,3 or 2-5.\n"), 1u) << b;
  }
}

TEST_F(Prompts, PickAtTheEndOfInput) {
  for (const std::string input : {"", "  ", "7\n"}) {
    session s(input);
    auto got = s.m.pick("Regions", 5);
    EXPECT_FALSE(got.open) << input;
    EXPECT_TRUE(got.nums.empty()) << input;
  }
}

TEST_F(Prompts, PickPrompt) {
  useColor = true;
  session s("1\n");
  (void)s.m.pick("Regions (e.g. 1,3)", 3);
  EXPECT_EQ(s.out.text, "\33[1mRegions (e.g. 1,3)\33[0m \33[2m[0 = Back]\33[0m: ");
}

TEST_F(Prompts, QuestionLayout) {
  session s("");
  s.m.question("IP version?", {"IPv4", "IPv6"}, false);
  s.m.question("What to test?", {"All"}, true);
  EXPECT_EQ(s.out.text,
            "\n› IP version?\n  1) IPv4\n  2) IPv6\n  0) Back\n"
            "\n› What to test?\n  1) All\n  0) Exit\n");

  useColor = true;
  session c("");
  c.m.question("IP version?", {"IPv4"}, false);
  EXPECT_EQ(c.out.text,
            "\n\33[36m›\33[0m \33[1mIP version?\33[0m\n"
            "  \33[36m1\33[0m) IPv4\n"
            "  \33[36m0\33[0m) \33[2mBack\33[0m\n");
}

const std::string kEnglishLangMenu =
    "\n› Language\n"
    "  1) English        "
    "  2) 简体中文       "
    "  3) 繁體中文       \n"
    "  4) 日本語         "
    "  5) 한국어         "
    "  6) Español        \n"
    "  7) Français       "
    "  8) Deutsch        "
    "  9) Português      \n"
    "  10) Русский       \n"
    "  0) Back\n"
    "Choice [1]: ";

TEST_F(Prompts, LanguageMenuLayout) {
  session s("");
  EXPECT_EQ(s.m.chooseLang(false), -1);
  EXPECT_EQ(s.out.text, kEnglishLangMenu);
}

// Colour sequences take no columns, so the grid keeps its alignment.
TEST_F(Prompts, LanguageMenuAlignedInColour) {
  useColor = true;
  session s("");
  EXPECT_EQ(s.m.chooseLang(false), -1);
  EXPECT_NE(s.out.text.find("\33[36m10\33[0m) Русский       \n"), std::string::npos);
  EXPECT_EQ(stripEscapes(s.out.text), kEnglishLangMenu);
}

TEST_F(Prompts, LanguageMenuTitles) {
  struct tc {
    std::string lang;
    bool top;
    std::string head, zero, prompt;
  };
  const tc cases[] = {
      {"en", true, "\n› Language / 语言\n", "  0) Exit\n", "Choice [1]: "},
      {"de", false, "\n› Sprache / Language\n", "  0) Zurück\n", "Auswahl [8]: "},
      {"ru", true, "\n› Language / 语言\n", "  0) Выход\n", "Выбор [10]: "},
  };
  for (const auto& c : cases) {
    curLang = c.lang;
    session s("");
    EXPECT_EQ(s.m.chooseLang(c.top), -1);
    EXPECT_TRUE(s.out.text.starts_with(c.head)) << c.lang << s.out.text;
    EXPECT_NE(s.out.text.find(c.zero), std::string::npos) << c.lang;
    EXPECT_TRUE(s.out.text.ends_with(c.prompt)) << c.lang;
  }
}

TEST_F(Prompts, ChoosingALanguageSavesItAndConfirmsInIt) {
  ASSERT_TRUE(saveConfig({"en", "1.2.3", 1700000000}));
  session s("8\n");
  EXPECT_EQ(s.m.chooseLang(false), 8);
  EXPECT_EQ(curLang, "de");
  EXPECT_TRUE(s.out.text.ends_with("\nChoice [1]: ✓ Sprache: Deutsch. Änderbar im Menü oder mit --lang.\n"))
      << s.out.text;
  auto c = loadConfig();
  EXPECT_EQ(c.Lang, "de");
  EXPECT_EQ(c.Latest, "1.2.3");
  EXPECT_EQ(c.CheckedAt, 1700000000);
}

TEST_F(Prompts, ChoosingTheSameLanguageStillSaves) {
  useColor = true;
  session s("\n");
  EXPECT_EQ(s.m.chooseLang(false), 1);
  EXPECT_EQ(settings(), "{\n  \"lang\": \"en\"\n}\n");
  EXPECT_TRUE(s.out.text.ends_with(
      "\33[32m✓ Language: English. Change it from the menu or with --lang.\33[0m\n"))
      << s.out.text;
}

TEST_F(Prompts, BackAndEndSaveNothing) {
  for (const std::string input : {"0\n", ""}) {
    session s(input);
    EXPECT_EQ(s.m.chooseLang(true), input.empty() ? -1 : 0);
    EXPECT_EQ(settings(), "") << input;
    EXPECT_EQ(curLang, "en");
  }
}

// Without a place to save, the language still changes but nothing is confirmed.
TEST_F(Prompts, FailedSaveSkipsTheConfirmation) {
  env_.unset("XDG_CONFIG_HOME");
  env_.unset("HOME");
  session s("6\n");
  EXPECT_EQ(s.m.chooseLang(false), 6);
  EXPECT_EQ(curLang, "es");
  EXPECT_EQ(s.out.text.find("✓"), std::string::npos);
  EXPECT_TRUE(s.out.text.ends_with("Choice [1]: "));
}

}  // namespace
}  // namespace tovarix
