#include "core/text.h"

#include <gtest/gtest.h>

namespace tovarix {
namespace {

TEST(QuoteText, EscapesLikeDiagnosticsExpect) {
  struct Case { std::string in, want; };
  const Case cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t", "\"\\n\\t\""},
      {std::string("\x01", 1), "\"\\x01\""},
      {"\xff", "\"\\xff\""},
      {"grüß", "\"grüß\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteText(c.in), c.want) << c.in;
}

TEST(TrimSpace, TrimsAsciiAndUnicodeSpaces) {
  EXPECT_EQ(trimSpace("  a b \t"), "a b");
  EXPECT_EQ(trimSpace("\u3000x\u00a0"), "x");
  EXPECT_EQ(trimSpace("   "), "");
}

TEST(CodePoints, CountsCodePointsNotBytes) {
  EXPECT_EQ(codePoints("日本語"), 3u);
  EXPECT_EQ(padCodePoints("日本", 4), "日本  ");
  EXPECT_EQ(padCodePoints("abcdef", 3), "abcdef");
}

TEST(LowerLetter, LowersAsciiAndCyrillicCapitalsOnly) {
  struct Case { char32_t in, want; };
  const Case cases[] = {
      {U'J', U'j'}, {U'j', U'j'}, {U'Z', U'z'}, {U'@', U'@'}, {U'[', U'['},
      {U'Д', U'д'}, {U'А', U'а'}, {U'Я', U'я'}, {U'Ё', U'ё'}, {U'д', U'д'},
      {U'É', U'É'}, {U'は', U'は'},
  };
  for (const auto& c : cases) EXPECT_EQ(lowerLetter(c.in), c.want) << static_cast<std::uint32_t>(c.in);
}

TEST(SplitText, KeepsEmptyPieces) {
  EXPECT_EQ(splitText("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(splitText("", ","), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace tovarix
