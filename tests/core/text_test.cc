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

TEST(WrapText, BreaksAtSpacesAndBetweenHanCharacters) {
  struct Case { std::string in; std::size_t cols, hang; std::string want; };
  const Case cases[] = {
      {"aaa bbb ccc", 7, 0, "aaa bbb\nccc"},
      {"fits  as is", 11, 0, "fits  as is"},
      {"› one two three", 9, 2, "› one two\n  three"},
      {"中文中文", 4, 0, "中文\n中文"},
      // Closing punctuation stays with the character before it.
      {"中文，中文", 4, 0, "中\n文，\n中文"},
      {"（中文）", 4, 0, "（中\n文）"},
      // Korean breaks only where its words end.
      {"한국어 단어", 7, 0, "한국어\n단어"},
      {"abcdefgh", 3, 0, "abc\ndef\ngh"},
      {"ab 12345678", 5, 1, "ab\n 1234\n 5678"},
      // Escapes count nothing and stay where they were.
      {"\33[2mab cd\33[0m", 2, 0, "\33[2mab\ncd\33[0m"},
      {"x \33[1mbold\33[0m y", 5, 0, "x\n\33[1mbold\33[0m\ny"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapText(c.in, c.cols, c.hang), c.want) << quoteText(c.in) << " at " << c.cols;
}

TEST(CutToWidth, EndsInAnEllipsisWithinTheColumns) {
  struct Case { std::string in; std::size_t cols; std::string want; };
  const Case cases[] = {
      {"Cloudflare", 6, "Cloud…"}, {"Cloudflare", 10, "Cloudflare"}, {"阿里DNS", 4, "阿…"}, {"阿里DNS", 5, "阿里…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutToWidth(c.in, c.cols), c.want) << c.in << " at " << c.cols;
    EXPECT_LE(displayWidth(cutToWidth(c.in, c.cols)), c.cols) << c.in;
  }
}

}  // namespace
}  // namespace tovarix
