#include "ui/wizard.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/paint.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "ui/catalog.h"
#include "ui/config.h"
#include "ui/ui_fixture.h"

namespace tovarix {
namespace {

using testing::ScopedEnv;
using args = std::vector<std::string>;

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Two global resolvers, one in mainland China and none in the other regions.
list labList() {
  list l;
  for (auto [id, group] : {std::pair{"a", "global"}, {"b", "global"}, {"c", "cn"}}) {
    resolver r;
    r.ID = id;
    r.Name = id;
    r.Group = group;
    r.UDP = {"127.0.0.2"};
    l.Resolvers.push_back(r);
  }
  return l;
}

const std::string kTitle = std::string("tovarix ") + std::string(buildVersion) +
                           " · how fast 3 DNS resolvers answer from this machine";

// The program switches its language through this hook; the test does the same.
void setLang(const std::string& code) { curLang = code; }

class Wizard : public UiTest {
 protected:
  // Runs the wizard over the scripted answers; the IPv6 route test says v6.
  std::optional<args> run(const std::string& input, bool v6, bool first = false) {
    routeAsks_ = 0;
    const auto hasRoute = [this, v6](bool askV6) {
      ++routeAsks_;
      return askV6 && v6;
    };
    TextSource src(input);
    out_.text.clear();
    return wizard(src, out_, list_, wizardHooks{first, hasRoute, setLang});
  }

  list list_ = labList();
  StringWriter out_;
  int routeAsks_ = 0;
};

bool noRoute(bool) { return false; }

TEST_F(Wizard, AnswersBecomeArguments) {
  struct tc {
    const char* name;
    bool v6;
    std::string input;
    args want;
  };
  const tc cases[] = {
      {"all defaults", true, "\n\n\n\n", {}},
      {"all defaults, no IPv6", false, "\n\n\n", {}},
      {"regions, IPv6, precise, JSON", true, "2\n3,1\n2\n3\n3\n",
       {"-g", "region,global", "-6", "-n", "20", "-o", "json"}},
      {"protocols range", true, "3\n2-4\n\n\n\n", {"-p", "tcp,dot,doh"}},
      {"repetitions kept", false, "3\n5,1,5\n\n\n", {"-p", "doq,udp,doq"}},
      {"DoH3 comes last", false, "3\n4,6\n\n\n", {"-p", "doh,doh3"}},
      {"quick and Markdown", false, "1\n1\n2\n", {"-n", "5", "-o", "md"}},
      {"back to What leaves no -g", false, "2\n1\n0\n1\n\n\n", {}},
      {"back from the region choice", false, "2\n0\n1\n\n\n", {}},
      {"back from the protocol choice", true, "3\n0\n2\n1\n\n\n\n", {"-g", "global"}},
      {"back from IP to What", true, "\n0\n3\n1\n\n\n\n", {"-p", "udp"}},
      {"back from Rounds to IP", true, "\n\n0\n2\n\n\n", {"-6"}},
      {"back from Rounds to What without IPv6", false, "\n0\n2\n2\n\n\n", {"-g", "cn"}},
      {"back from Save to Rounds", false, "\n\n0\n3\n\n", {"-n", "20"}},
      {"going back replaces earlier answers", true, "\n2\n3\n0\n0\n1\n\n\n", {}},
      {"discovery from a file", false, "5\n/tmp/open resolvers.csv\n1\n\n",
       {"--discover", "/tmp/open resolvers.csv", "-n", "5"}},
      {"discovery from the named list", false, "5\n\n\n\n", {"--discover", "dnscrypt"}},
      {"back from the source", false, "5\n0\n3\n1\n\n\n", {"-p", "udp"}},
  };
  for (const auto& c : cases) {
    auto got = run(c.input, c.v6);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_EQ(routeAsks_, 1) << c.name;
  }
}

// Every prompt asks again after a bad answer, and the next good one counts.
TEST_F(Wizard, BadAnswerAtEveryPrompt) {
  auto got = run("x\n2\n9\n1\n3\n2\n4\n3\n0,2\n3\n", true);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (args{"-g", "global", "-6", "-n", "20", "-o", "json"}));
  EXPECT_EQ(count(out_.text, "  Enter a number from 1 to 5.\n"), 1u);
  EXPECT_EQ(count(out_.text, "  Enter one or more numbers from 1 to 3, like 1,3 or 2-5.\n"), 1u);
  EXPECT_EQ(count(out_.text, "  Enter a number from 1 to 2.\n"), 1u);
  EXPECT_EQ(count(out_.text, "  Enter a number from 1 to 3.\n"), 2u);

  got = run("3\n7\n1\n", false);
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(count(out_.text, "  Enter one or more numbers from 1 to 6, like 1,3 or 2-5.\n"), 1u);
}

TEST_F(Wizard, LeavingGivesNothing) {
  struct tc {
    const char* name;
    bool v6;
    std::string input;
  };
  const tc cases[] = {
      {"exit at What", true, "0\n"},
      {"end at What", true, ""},
      {"end at the region choice", true, "2\n"},
      {"end at the protocol choice", true, "3\n"},
      {"end at the language menu", true, "4\n"},
      {"end at the discovery source", true, "5\n"},
      {"end at IP", true, "\n"},
      {"end at Rounds", true, "\n\n"},
      {"end at Rounds without IPv6", false, "\n"},
      {"end at Save", true, "\n\n\n"},
      {"end after a bad answer", true, "\n\n\n7\n"},
      {"exit after going back", false, "2\n0\n0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(run(c.input, c.v6).has_value()) << c.name;
  }
}

TEST_F(Wizard, WhatScreen) {
  ASSERT_TRUE(run("\n\n\n\n", true).has_value());
  EXPECT_TRUE(out_.text.starts_with("\n" + kTitle +
                                    "\nThis machine: IPv4 + IPv6 · Enter keeps the [default] · Ctrl-C quits\n"
                                    "\n› What to test?\n"
                                    "  1) All 3 resolvers, every protocol\n"
                                    "  2) Choose regions\n"
                                    "  3) Choose protocols\n"
                                    "  4) Language\n"
                                    "  5) Discover the fastest of many (a file, a URL or dnscrypt)\n"
                                    "  0) Exit\n"
                                    "Choice [1]: "))
      << out_.text;
  EXPECT_NE(out_.text.find("\n› IP version?\n  1) IPv4\n  2) IPv6\n  0) Back\nChoice [1]: "), std::string::npos);
  EXPECT_NE(out_.text.find("\n› Rounds per resolver?\n  1) Quick, 5\n  2) Standard, 10\n  3) Precise, 20\n  0) Back\n"
                           "Choice [2]: "),
            std::string::npos);
  EXPECT_NE(out_.text.find("\n› Also save the result as a file?\n  1) No, the table on screen is enough\n"
                           "  2) Markdown (.md)\n  3) JSON (.json)\n  0) Back\nChoice [1]: "),
            std::string::npos);
}

// Without IPv6 the IP question never shows, and Back at Rounds shows What again.
TEST_F(Wizard, NoIPv6SkipsTheQuestionAndBannerReturns) {
  ASSERT_TRUE(run("\n0\n\n\n\n", false).has_value());
  EXPECT_EQ(out_.text.find("IP version?"), std::string::npos);
  EXPECT_EQ(count(out_.text, "\n" + kTitle + "\nThis machine: IPv4 · "), 2u);
}

TEST_F(Wizard, ChoiceListsCountGroupsAndDescribeProtocols) {
  (void)run("2\n0\n3\n", false);
  EXPECT_NE(out_.text.find("\n› Choose regions\n"
                           "  1) Global (anycast), 2\n"
                           "  2) Mainland China, 1\n"
                           "  3) Other regions, 0\n"
                           "Regions (e.g. 1,3) [0 = Back]: "),
            std::string::npos)
      << out_.text;
  EXPECT_NE(out_.text.find("\n› Choose protocols\n"
                           "  1) UDP  plain DNS, port 53\n"
                           "  2) TCP  plain DNS over TCP\n"
                           "  3) DoT  DNS over TLS, port 853\n"
                           "  4) DoH  DNS over HTTPS\n"
                           "  5) DoQ  DNS over QUIC\n"
                           "  6) DoH3  DNS over HTTPS on HTTP/3 (QUIC)\n"
                           "Protocols (e.g. 1,3 or 3-5) [0 = Back]: "),
            std::string::npos)
      << out_.text;
  EXPECT_EQ(count(out_.text, "\n" + kTitle + "\n"), 2u);
}

TEST_F(Wizard, ColouredProtocolLine) {
  useColor = true;
  (void)run("3\n", false);
  EXPECT_NE(out_.text.find("  \33[36m1\33[0m) UDP\33[2m  plain DNS, port 53\33[0m\n"), std::string::npos);
  EXPECT_NE(out_.text.find("\n\33[1m" + kTitle + "\33[0m\n\33[2mThis machine: IPv4 · "), std::string::npos);
}

TEST_F(Wizard, LanguageChangeFromWhat) {
  auto got = run("4\n8\n\n\n\n", false);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, args{});
  EXPECT_EQ(curLang, "de");
  EXPECT_EQ(loadConfig().Lang, "de");

  auto saved = out_.text.find("✓ Sprache: Deutsch");
  ASSERT_NE(saved, std::string::npos) << out_.text;
  std::string after = out_.text.substr(saved);
  EXPECT_NE(after.find("\n› Was soll getestet werden?\n"), std::string::npos) << after;
  EXPECT_NE(after.find("  4) Sprache / Language\n"), std::string::npos) << after;
  EXPECT_NE(after.find("\n› Runden pro Resolver?\n"), std::string::npos) << after;
  EXPECT_NE(after.find("Auswahl [2]: "), std::string::npos) << after;
  EXPECT_EQ(after.find("What to test?"), std::string::npos);
  EXPECT_EQ(after.find("Choice"), std::string::npos);
  // The menu offered Back, not Exit, and the title came back after it.
  EXPECT_NE(out_.text.find("\n› Language\n"), std::string::npos);
  EXPECT_EQ(count(out_.text, "\n› Language / 语言\n"), 0u);
}

TEST_F(Wizard, BackFromTheLanguageMenuKeepsTheLanguage) {
  ASSERT_TRUE(run("4\n0\n\n\n\n", false).has_value());
  EXPECT_EQ(curLang, "en");
  EXPECT_EQ(loadConfig().Lang, "");
  EXPECT_EQ(count(out_.text, "\n" + kTitle + "\n"), 2u);
}

TEST_F(Wizard, FirstRunAsksTheLanguageFirst) {
  EXPECT_FALSE(run("0\n", true, /*first=*/true).has_value());
  EXPECT_EQ(routeAsks_, 0);
  EXPECT_TRUE(out_.text.starts_with("\n› Language / 语言\n")) << out_.text;
  EXPECT_NE(out_.text.find("  0) Exit\nChoice [1]: "), std::string::npos);
  EXPECT_EQ(out_.text.find("What to test?"), std::string::npos);

  EXPECT_FALSE(run("", true, true).has_value());

  auto got = run("2\n\n\n\n\n", true, true);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, args{});
  EXPECT_EQ(curLang, "zh-CN");
  EXPECT_EQ(loadConfig().Lang, "zh-CN");
  auto title = out_.text.find(std::string("\ntovarix ") + std::string(buildVersion) + " · 3 个 DNS 解析器");
  EXPECT_GT(title, out_.text.find("✓ "));
  EXPECT_NE(title, std::string::npos) << out_.text;
}

// A reader that is already big enough is used as it is: nothing beyond the
// wizard's own answers is taken out of it.
TEST_F(Wizard, UsesAGivenReaderWithoutReadingAhead) {
  TextSource src("\n\n\nrest\n");
  BufReader reader(src, BufReader::kMenuBuffer);
  ASSERT_TRUE(wizard(reader, out_, list_, wizardHooks{false, noRoute, setLang}).has_value());
  std::string line;
  EXPECT_TRUE(reader.readLine(line));
  EXPECT_EQ(line, "rest\n");
}

TEST_F(Wizard, SmallReaderIsWrapped) {
  TextSource src("2\n1,3\n\n\n\n", 1);
  BufReader reader(src, 2);
  auto got = wizard(reader, out_, list_, wizardHooks{false, noRoute, setLang});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (args{"-g", "global,region"}));
}

TEST(CommandLine, Quoting) {
  struct tc {
    args in;
    std::string want;
  };
  const tc cases[] = {
      {{}, "tovarix"},
      {{"-g", "global,cn", "-6", "-n", "5"}, "tovarix -g global,cn -6 -n 5"},
      {{"it's"}, "tovarix 'it'\\''s'"},
      {{"a b"}, "tovarix 'a b'"},
      {{"*.md"}, "tovarix '*.md'"},
      {{"x?"}, "tovarix 'x?'"},
      {{"say \"hi\""}, "tovarix 'say \"hi\"'"},
      {{"--file", ""}, "tovarix --file "},
      {{"a\tb", "$HOME"}, "tovarix a\tb $HOME"},
  };
  for (const auto& c : cases) EXPECT_EQ(commandLine(c.in), c.want) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace tovarix
