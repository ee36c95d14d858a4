#include "report/discovery_text.h"

#include <string_view>

#include "ui/catalog.h"

namespace tovarix {

std::string groupDigits(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  const std::string sep = T("num_sep");
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string exclusionWord(exclusion e) { return T("x_" + std::string(exclusionId(e))); }

std::int64_t countAt(const discovery& d, stage s) {
  std::int64_t n = 0;
  for (const auto& o : d.others) n += o.where == s;
  for (const auto& f : d.finalists) n += f.where == s;
  return n;
}

std::vector<summaryLine> discoverySummary(const discovery& d, std::int64_t top) {
  std::vector<summaryLine> out;
  const std::int64_t secs = (d.elapsed + kSecond / 2) / kSecond;
  out.push_back({lineKind::bullet, Tone::plain,
                 spansOf(T("disc_line", static_cast<std::int64_t>(d.finalists.size()), groupDigits(d.candidates),
                           groupDigits(secs), groupDigits(d.answered)))});
  // Why the last places are still open; an interrupted run shows no report.
  const bool open = (d.stopped == raceStop::budget || d.stopped == raceStop::cap) &&
                    static_cast<std::int64_t>(d.finalists.size()) >= top;
  if (open)
    out.push_back(
        {lineKind::hint, Tone::warn, {{T(d.stopped == raceStop::cap ? "disc_cap" : "disc_open"), Tone::plain}}});

  std::string left;
  auto add = [&](std::int64_t n, const std::string& word) {
    if (n <= 0) return;
    if (!left.empty()) left += ", ";
    left += groupDigits(n) + " " + word;
  };
  for (exclusion e : kExclusions) {
    auto it = d.excluded.find(e);
    add(it == d.excluded.end() ? 0 : it->second, exclusionWord(e));
  }
  add(d.unsupported, T("x_unsupported"));
  add(d.unreadable, T("x_unreadable"));
  add(countAt(d, stage::cut), T("x_cut"));
  add(countAt(d, stage::eliminated), T("x_eliminated"));
  if (!left.empty()) out.push_back({lineKind::hint, Tone::dim, {{T("disc_left", left), Tone::plain}}});
  return out;
}

}  // namespace tovarix
