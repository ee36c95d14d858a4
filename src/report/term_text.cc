#include "report/term_text.h"

#include "core/paint.h"

namespace tovarix {

namespace {

constexpr std::string_view kBullet = "› ";
constexpr std::string_view kHintIndent = "  ";

std::string_view sequenceOf(Tone tone) {
  switch (tone) {
    case Tone::plain: return "";
    case Tone::dim: return kDim;
    case Tone::strong: return kBold;
    case Tone::good: return kGreen;
    case Tone::accent: return kCyan;
    case Tone::warn: return kYellow;
    case Tone::poor: return kMagenta;
    case Tone::bad: return kRed;
  }
  return "";
}

}  // namespace

std::string toneText(Tone tone, std::string_view text, bool color) {
  const std::string_view seq = sequenceOf(tone);
  if (!color || seq.empty() || text.empty()) return std::string(text);
  return std::string(seq) + std::string(text) + std::string(kReset);
}

std::string termLine(const summaryLine& line, bool color) {
  switch (line.kind) {
    case lineKind::bullet: {
      std::string out = toneText(line.tone, kBullet, color);
      for (const auto& s : line.spans) out += toneText(s.tone, s.text, color);
      return out;
    }
    // The indent takes the hint's tone, as the whole line does.
    case lineKind::hint: return toneText(line.tone, std::string(kHintIndent) + plainText(line.spans), color);
    case lineKind::alone: return toneText(line.tone, plainText(line.spans), color);
  }
  return "";
}

}  // namespace tovarix
