// Version texts, the "just looking" arguments, tag extraction, checksum lines
// and the answer reader: the pure parts of the update check.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "ui/catalog.h"
#include "updater/check.h"
#include "updater/install.h"

namespace tovarix {
namespace {

TEST(Version, Parse) {
  struct Case {
    const char* text;
    bool ok;
    std::array<std::int64_t, 3> want;
  };
  const Case kCases[] = {
      {"0.2.3", true, {0, 2, 3}},
      {"01.002.0", true, {1, 2, 0}},
      {"+1.2.3", true, {1, 2, 3}},
      {"1.-0.3", true, {1, 0, 3}},
      {"10.20.30", true, {10, 20, 30}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"1.2.x", false, {}},
      {"1..3", false, {}},
      {"1.2.-3", false, {}},
      {"", false, {}},
      {"v1.2.3", false, {}},
      {" 1.2.3", false, {}},
      {"1.2.3 ", false, {}},
      {"1.2.+", false, {}},
      {"1.2.99999999999999999999", false, {}},
      {"1.2.0x3", false, {}},
  };
  for (const auto& c : kCases) {
    auto v = parseVersion(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v && c.ok) {
      EXPECT_EQ(*v, c.want) << c.text;
    }
  }
}

TEST(Version, Newer) {
  struct Case {
    const char *a, *b;
    bool want;
  };
  const Case kCases[] = {
      {"0.10.0", "0.9.9", true},  {"1.0.0", "1.0.0", false},  {"v1.0.0", "0.9.0", false}, {"0.9.9", "0.10.0", false},
      {"0.2.4", "0.2.3", true},   {"1.0.0", "0.99.99", true}, {"0.3.0", "dev", false},    {"", "0.2.3", false},
      {"0.2.03", "0.2.3", false}, {"2.0.0", "10.0.0", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(newer(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Version, JustLooking) {
  struct Case {
    std::vector<std::string> args;
    bool want;
  };
  const Case kCases[] = {
      {{"-V"}, true},        {{"--version"}, true}, {{"-h"}, true},       {{"--help"}, true},
      {{"-list"}, true},     {{"--list"}, true},    {{"---help"}, true},  {{"-q", "--list"}, true},
      {{"--list=x"}, false}, {{"-Version"}, false}, {{"list"}, false},    {{}, false},
      {{"--update"}, false}, {{"-n", "3"}, false},  {{"--", "-h"}, true}, {{"-"}, false},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(justLooking(c.args), c.want) << shown;
  }
}

TEST(Version, TagFromLocation) {
  struct Case {
    const char *location, *want;
  };
  const Case kCases[] = {
      {"https://github.example/o/r/releases/tag/v0.3.0", "v0.3.0"},
      {"https://github.example/o/r/releases/tag/v0.3.0///", "v0.3.0"},
      {"/o/r/releases/tag/v1.2.3", "v1.2.3"},
      {"v2.0.0", "v2.0.0"},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"https://github.example/o/r/releases", "releases"},
  };
  for (const auto& c : kCases) EXPECT_EQ(lastPathElement(c.location), c.want) << c.location;
}

constexpr const char* kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(Checksums, ExpectedDigest) {
  const std::string asset = assetName();
  const std::string d = kDigest;
  struct Case {
    std::string list;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {d + "  " + asset + "\n", d},
      {d + "  " + asset + "\r\n", d},
      {d + "\t" + asset, d},
      {"0000  " + asset + "\n" + d + "  " + asset + "\n", d},  // the last line counts
      {d + "  " + asset + "\nffff  " + asset + "\n", "ffff"},
      {d + "  *" + asset + "\n", std::nullopt},       // binary-mode prefix
      {d + "  " + asset + " extra\n", std::nullopt},  // three fields
      {d + "  tovarix-windows-amd64.exe\n", std::nullopt},
      {asset + "\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(expectedDigest(c.list, asset), c.want) << c.list;
}

TEST(Checksums, Sha256) {
  EXPECT_EQ(sha256Hex("test"), kDigest);
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(assetName(), "tovarix-linux-" TOVARIX_TARGET_ARCH);
}

TEST(Answer, ReadsOneLineAndLeavesTheRest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd r(fds[0]), w(fds[1]);
  std::string input = "  Yes \r\nnext line\n";
  ASSERT_EQ(::write(w.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  w.reset();
  EXPECT_EQ(readAnswer(r.get()), "Yes");
  // The menu after the question reads the following line untouched.
  char rest[32] = {0};
  EXPECT_EQ(::read(r.get(), rest, sizeof rest), 10);
  EXPECT_STREQ(rest, "next line\n");
  EXPECT_EQ(readAnswer(r.get()), "");  // end of input
}

// Answers as readAnswer returns them (trimmed), in the language of the run.
TEST(Answer, MeansYesInTheRunLanguage) {
  struct Case {
    const char* lang;
    const char* answer;
    bool yes;
  };
  const Case kCases[] = {
      {"en", "Yes", true},  {"en", "j", false},     {"en", "да", false},
      {"de", "j", true},    {"de", "Ja", true},     {"de", "nein", false}, {"de", "o", false},
      {"es", "s", true},    {"es", "Sí", true},     {"es", "si", true},    {"es", "no", false},
      {"pt", "S", true},    {"pt", "sim", true},    {"pt", "não", false},
      {"fr", "o", true},    {"fr", "Oui", true},    {"fr", "s", false},    {"fr", "non", false},
      {"ru", "д", true},    {"ru", "Да", true},     {"ru", "ДА", true},    {"ru", "нет", false},
      {"ja", "はい", true}, {"ja", "うん", true},   {"ja", "いいえ", false},
      {"zh-CN", "是", true}, {"zh-CN", "好的", true}, {"zh-CN", "否", false}, {"zh-CN", "不", false},
      {"zh-TW", "是", true}, {"zh-TW", "好", true},   {"zh-TW", "不要", false},
      {"ko", "네", true},   {"ko", "예", true},     {"ko", "아니요", false},
  };
  const std::string before = curLang;
  for (const auto& c : kCases) {
    curLang = c.lang;
    EXPECT_EQ(meansYes(c.answer), c.yes) << c.lang << " " << c.answer;
  }
  // In every language Enter and y (the prompt says [Y/n]) accept, n declines.
  for (const auto& lang : langs) {
    curLang = lang;
    EXPECT_TRUE(meansYes("")) << lang;
    EXPECT_TRUE(meansYes("Y")) << lang;
    EXPECT_FALSE(meansYes("n")) << lang;
    EXPECT_FALSE(meansYes("N")) << lang;
  }
  curLang = before;
}

}  // namespace
}  // namespace tovarix
