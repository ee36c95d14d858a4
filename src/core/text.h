#pragma once
// Small text helpers shared by every layer.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovarix {

/// printf-style formatting into a std::string.
[[gnu::format(printf, 1, 2)]] std::string strf(const char* fmt, ...);

/// The text between double quotes with quotes, backslashes and non-printable
/// characters escaped (the "%q" form of diagnostics).
std::string quoteText(std::string_view s);

/// Number of Unicode code points (invalid bytes count one each).
std::size_t codePoints(std::string_view s);

/// Terminal columns of s: escape sequences count 0, East Asian wide
/// characters 2, every other code point 1.
std::size_t displayWidth(std::string_view s);

/// s broken into lines of at most `cols` display columns, joined with "\n":
/// at spaces (dropped at the break), and between Chinese or Japanese
/// characters except before closing and after opening punctuation. Lines
/// after the first start with `hang` spaces. A word wider than a line is cut
/// where it must be. Escape sequences are kept and count 0.
std::string wrapText(std::string_view s, std::size_t cols, std::size_t hang = 0);

/// The longest start of s that fits `cols` display columns with "…" after it;
/// s itself when it fits.
std::string cutToWidth(std::string_view s, std::size_t cols);

/// s followed by spaces up to `width` code points (never cut).
std::string padCodePoints(std::string_view s, std::size_t width);

/// s without leading and trailing white space (ASCII and Unicode spaces).
std::string_view trimSpace(std::string_view s);

/// ASCII lower case.
std::string lowerASCII(std::string_view s);

/// The small letter of an ASCII or Cyrillic capital; any other code point
/// unchanged.
char32_t lowerLetter(char32_t c);

/// Pieces between every occurrence of sep (an empty input gives one empty piece).
std::vector<std::string> splitText(std::string_view s, std::string_view sep);

/// The pieces joined with sep.
std::string joinText(const std::vector<std::string>& parts, std::string_view sep);

/// Decodes one UTF-8 code point at s[i]; advances i. Invalid bytes give
/// 0xFFFD and advance by one.
char32_t nextCodePoint(std::string_view s, std::size_t& i);

}  // namespace tovarix
