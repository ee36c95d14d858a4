#include "core/text.h"

#include <cstdarg>
#include <cstdio>

namespace tovarix {

std::string strf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(ap2);
  return out;
}

namespace {

// Decodes one code point; returns false for an invalid or overlong sequence.
bool decode(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) { cp = b; len = 1; return true; }
  std::size_t n;
  char32_t min;
  if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; min = 0x10000; }
  else return false;
  if (i + n > s.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  len = n;
  return true;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  char32_t cp;
  std::size_t len;
  if (decode(s, i, cp, len)) {
    i += len;
    return cp;
  }
  ++i;
  return 0xFFFD;
}

std::string quoteText(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (!decode(s, i, cp, len)) {
      out += strf("\\x%02x", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) out += strf("\\x%02x", static_cast<unsigned>(cp));
        else if ((cp >= 0x80 && cp < 0xA0) || cp == 0xAD || cp == 0x2028 || cp == 0x2029 ||
                 cp == 0xFEFF || (cp >= 0x200B && cp <= 0x200F))
          out += strf("\\u%04x", static_cast<unsigned>(cp));
        else out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) nextCodePoint(s, i);
  return n;
}

namespace {

struct wideRange {
  char32_t lo, hi;
};
constexpr wideRange kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6},
};

bool isWide(char32_t c) {
  for (const auto& w : kWide)
    if (c >= w.lo && c <= w.hi) return true;
  return false;
}

}  // namespace

std::size_t displayWidth(std::string_view s) {
  std::size_t w = 0;
  bool inEscape = false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = nextCodePoint(s, i);
    if (inEscape) {
      inEscape = c != 'm';
      continue;
    }
    if (c == 0x1B) {
      inEscape = true;
      continue;
    }
    w += isWide(c) ? 2 : 1;
  }
  return w;
}

namespace {

constexpr std::string_view kEllipsis = "…";

// Hangul is written with spaces between words, so only Han, kana and CJK
// punctuation give breaks between characters.
bool breaksBetween(char32_t c) { return isWide(c) && !(c >= 0x1100 && c <= 0x115F) && !(c >= 0xAC00 && c <= 0xD7A3); }

// Punctuation a line may not start with, or end with.
bool noLineStart(char32_t c) {
  return std::u32string_view(U"、。，．：；！？）」』】〉》〕％・ー…）").find(c) != std::u32string_view::npos ||
         std::u32string_view(U"）」』】｝〉》〕％：；，。！？").find(c) != std::u32string_view::npos ||
         std::u32string_view(U",.;:!?)]%").find(c) != std::u32string_view::npos;
}
bool noLineEnd(char32_t c) { return std::u32string_view(U"（「『【｛〈《〔([").find(c) != std::u32string_view::npos; }

// One unit of wrapping: a run without a break inside, or one space.
struct piece {
  std::string text;
  std::size_t cols = 0;
  bool space = false;
};

std::vector<piece> pieces(std::string_view s) {
  std::vector<piece> out;
  char32_t prev = 0;
  bool inEscape = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t from = i;
    const char32_t c = nextCodePoint(s, i);
    const std::string_view bytes = s.substr(from, i - from);
    if (inEscape || c == 0x1B) {
      inEscape = c == 0x1B || c != 'm';
      if (out.empty() || out.back().space) out.push_back({});
      out.back().text.append(bytes);
      continue;
    }
    // Escapes not yet followed by a character travel with the next one.
    const bool waiting = !out.empty() && !out.back().space && out.back().cols == 0;
    const bool cjkBreak = prev != 0 && prev != ' ' && (breaksBetween(prev) || breaksBetween(c)) &&
                          !noLineStart(c) && !noLineEnd(prev);
    if (c == ' ') {
      if (out.empty() || !out.back().space) out.push_back({.space = true});
    } else if (!waiting && (out.empty() || out.back().space || cjkBreak)) {
      out.push_back({});
    }
    out.back().text.append(bytes);
    out.back().cols += isWide(c) ? 2 : 1;
    prev = c;
  }
  return out;
}

}  // namespace

std::string wrapText(std::string_view s, std::size_t cols, std::size_t hang) {
  if (cols <= hang || displayWidth(s) <= cols) return std::string(s);
  std::string out, line, spaces;
  std::size_t used = 0;
  auto newLine = [&] {
    out += line + "\n";
    line = std::string(hang, ' ');
    used = hang;
  };
  for (const piece& p : pieces(s)) {
    if (p.space) {
      spaces += p.text;
      continue;
    }
    if (used > hang && used + spaces.size() + p.cols > cols) {
      newLine();  // the spaces before the word go with the break
    } else {
      line += spaces;
      used += spaces.size();
    }
    spaces.clear();
    if (used + p.cols <= cols) {
      line += p.text;
      used += p.cols;
      continue;
    }
    // A word wider than a whole line goes out in line-sized cuts.
    for (std::size_t i = 0; i < p.text.size();) {
      const std::size_t from = i;
      nextCodePoint(p.text, i);
      const std::string_view one = std::string_view(p.text).substr(from, i - from);
      const std::size_t w = displayWidth(one);
      if (used + w > cols && used > hang) newLine();
      line += one;
      used += w;
    }
  }
  return out + line;
}

std::string cutToWidth(std::string_view s, std::size_t cols) {
  if (displayWidth(s) <= cols) return std::string(s);
  const std::size_t room = cols > 0 ? cols - 1 : 0;  // the ellipsis takes one
  std::string out;
  std::size_t w = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t from = i;
    nextCodePoint(s, i);
    const std::string_view one = s.substr(from, i - from);
    const std::size_t cw = displayWidth(one);
    if (w + cw > room) break;
    out.append(one);
    w += cw;
  }
  return out + std::string(kEllipsis);
}

std::string padCodePoints(std::string_view s, std::size_t width) {
  std::string out(s);
  for (std::size_t n = codePoints(s); n < width; ++n) out += ' ';
  return out;
}

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    if (!isUnicodeSpace(nextCodePoint(s, i))) break;
    start = i;
  }
  s.remove_prefix(start);
  // Walk forward to find the last non-space code point.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = nextCodePoint(s, i);
    if (!isUnicodeSpace(c)) end = i;
  }
  return s.substr(0, end);
}

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Cyrillic small letters sit 0x20 above А..Я and 0x50 above Ѐ..Џ (Ё).
char32_t lowerLetter(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  if (c >= U'\u0410' && c <= U'\u042F') return c + 0x20;
  if (c >= U'\u0400' && c <= U'\u040F') return c + 0x50;
  return c;
}

std::vector<std::string> splitText(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    auto at = s.find(sep, pos);
    if (at == std::string_view::npos || sep.empty()) {
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

std::string joinText(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace tovarix
