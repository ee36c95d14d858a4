#include "report/tone.h"

namespace tovarix {

namespace {

// Control characters no catalogue text or resolver name needs; they only
// live between formatting a sentence and splitting it.
constexpr char kOpen = '\x01';
constexpr char kClose = '\x02';

}  // namespace

std::string strong(std::string_view s) {
  std::string out(1, kOpen);
  for (char c : s)
    if (c != kOpen && c != kClose) out += c;
  return out + kClose;
}

std::vector<span> spansOf(std::string_view text) {
  std::vector<span> out;
  span cur;
  for (char c : text) {
    if (c != kOpen && c != kClose) {
      cur.text += c;
      continue;
    }
    if (!cur.text.empty()) out.push_back(cur);
    cur = span{"", c == kOpen ? Tone::strong : Tone::plain};
  }
  if (!cur.text.empty()) out.push_back(cur);
  return out;
}

std::string plainText(const std::vector<span>& spans) {
  std::string out;
  for (const auto& s : spans) out += s.text;
  return out;
}

}  // namespace tovarix
