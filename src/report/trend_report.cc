#include "report/trend_report.h"

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "report/rank.h"
#include "report/term_text.h"
#include "report/trend_csv.h"
#include "report/trend_html.h"
#include "report/trend_json.h"
#include "report/trend_markdown.h"
#include "report/trend_text.h"
#include "roster/target.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

constexpr std::size_t kIndent = 2;
constexpr std::size_t kGap = 2;
// A narrow terminal's layout: one space before the names and between columns.
constexpr std::size_t kNarrowIndent = 1;
constexpr std::size_t kNarrowGap = 1;
constexpr std::size_t kNarrowMinNameWidth = 8;

// One column right of the names: its cells by row, and when a narrow
// terminal leaves it out (lowest first; 0: never).
struct column {
  std::string head;
  std::vector<std::string> cells;
  int drop = 0;
  bool left = false;  // protocols read from the left
  bool loss = false;  // a share lost, which stands out above none
  std::size_t w = 0;
  bool shown = true;
};

struct layout {
  std::size_t indent = kIndent, gap = kGap, nameW = 0;
  std::vector<std::string> names;  // shown names by row
  std::vector<column> cols;
  std::string fitNote;
};

// The runs column goes first: the Fastest column's "of" repeats it. The
// hour blocks follow, then what says least about speed.
std::vector<column> columnsOf(const trend& t) {
  const bool hours = hasHourBlocks(t);
  std::vector<column> cols = {
      {"", {}, 0, true},
      {T("tc_runs"), {}, 1},
      {T("tc_median"), {}, 0},
      {T("tc_fastest"), {}, 0},
      {T("tc_rank"), {}, 5},
      {T("tc_lost"), {}, 4, false, true},
      {T("tc_best"), {}, 3, false, false, 0, hours},
      {T("tc_worst"), {}, 2, false, false, 0, hours},
      {T("tc_latest"), {}, 6},
  };
  for (const auto& r : t.rows) {
    const std::string texts[] = {std::string(protoName(r.proto)), std::to_string(r.runs), spreadCell(r),
                                 fastestCell(r), rankCell(r), lossCell(r), blockCell(r.best), worstCell(r),
                                 latestCell(r)};
    for (std::size_t c = 0; c < cols.size(); ++c) cols[c].cells.push_back(texts[c]);
  }
  for (auto& c : cols) {
    c.w = width(c.head);
    for (const auto& s : c.cells) c.w = std::max(c.w, width(s));
  }
  return cols;
}

std::size_t tableWidth(const layout& l) {
  std::size_t w = l.indent + l.nameW;
  for (const auto& c : l.cols)
    if (c.shown) w += l.gap + c.w;
  return w;
}

// A machine resolver is known by its address, so a cut keeps the address.
std::string fittedName(const trendRow& r, const std::string& shown, std::size_t nameW) {
  if (width(shown) <= nameW) return shown;
  return cutToWidth(r.group == kSystemGroup && !r.name.empty() ? r.name : shown, nameW);
}

// Tighter spacing first; then columns go, by their order, only while the
// names would get shorter than kNarrowMinNameWidth; the names take the rest.
void fitTo(layout& l, std::size_t cols, const trend& t) {
  if (cols == 0 || tableWidth(l) <= cols) return;
  l.indent = kNarrowIndent;
  l.gap = kNarrowGap;
  const std::size_t fullNameW = l.nameW;
  l.nameW = 0;
  std::vector<column*> byDrop;
  for (auto& c : l.cols)
    if (c.drop > 0 && c.shown) byDrop.push_back(&c);
  std::sort(byDrop.begin(), byDrop.end(), [](const column* a, const column* b) { return a->drop < b->drop; });
  std::vector<std::string> left;
  for (column* c : byDrop) {
    if (tableWidth(l) + kNarrowMinNameWidth <= cols) break;
    c->shown = false;
    left.push_back(c->head);
  }
  const std::size_t rest = cols > tableWidth(l) ? cols - tableWidth(l) : 0;
  l.nameW = std::min(fullNameW, std::max(kNarrowMinNameWidth, rest));

  std::vector<std::string> items, cut;
  for (std::size_t i = 0; i < t.rows.size(); ++i)
    if (fittedName(t.rows[i], l.names[i], l.nameW) != l.names[i]) cut.push_back(l.names[i]);
  if (!cut.empty()) items.push_back(T("nw_names", joinText(cut, ", ")));
  if (!left.empty()) items.push_back(T("nw_left", joinText(left, ", ")));
  if (!items.empty()) l.fitNote = T("nw_fit", joinText(items, "; "));
}

layout measure(const trend& t, std::size_t cols) {
  layout l;
  l.cols = columnsOf(t);
  l.nameW = width(T("c_dns"));
  for (const auto& r : t.rows) {
    l.names.push_back(trendName(r));
    l.nameW = std::max(l.nameW, width(l.names.back()));
  }
  fitTo(l, cols, t);
  return l;
}

// Figures that are missing stay quiet; no answer and loss stand out.
Tone toneOf(const column& c, std::string_view text) {
  if (text == "–") return Tone::dim;
  if (text == "×") return Tone::bad;
  if (c.loss && text != "0%") return Tone::warn;
  return Tone::plain;
}

std::string cellText(const column& c, std::string_view text, std::size_t w, bool color) {
  const std::string pad = std::string(w > width(text) ? w - width(text) : 0, ' ');
  const std::string toned = toneText(toneOf(c, text), text, color);
  return c.left ? toned + pad : pad + toned;
}

void writeHeader(Writer& w, const layout& l, bool color) {
  std::string h = std::string(l.indent, ' ') + padR(T("c_dns"), l.nameW);
  for (const auto& c : l.cols)
    if (c.shown) h += std::string(l.gap, ' ') + (c.left ? padR(c.head, c.w) : padL(c.head, c.w));
  w.write(toneText(Tone::dim, h, color) + "\n");
}

void writeRows(Writer& w, const layout& l, const trend& t, bool color) {
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const trendRow& r = t.rows[i];
    const std::string name = fittedName(r, l.names[i], l.nameW);
    const Tone tone = r.resolverId == t.summary.usual ? Tone::strong : Tone::plain;
    std::string line = std::string(l.indent, ' ') + padR(toneText(tone, name, color), l.nameW);
    for (const auto& c : l.cols)
      if (c.shown) line += std::string(l.gap, ' ') + cellText(c, c.cells[i], c.w, color);
    // Rows end at their last character, whatever the columns left out.
    while (line.ends_with(' ')) line.pop_back();
    w.write(line + "\n");
  }
}

// A text line, on a terminal wrapped to its width with its continuation
// under its text, past a bullet.
void writeNote(Writer& w, const termStyle& st, std::string_view plain, const std::string& toned) {
  const std::size_t hang = plain.starts_with("› ") ? width("› ") : 0;
  w.write((st.cols > 0 ? wrapText(toned, st.cols, hang) : toned) + "\n");
}

}  // namespace

void printTrend(Writer& w, const trendView& v, const termStyle& st) {
  const bool c = st.color;
  if (v.t.runs == 0) {
    const std::string empty = trendEmpty(v);
    writeNote(w, st, empty, empty);
    return;
  }
  // The version belongs to the files; on the terminal the title stays short.
  const std::string title = trendTitle(v);
  writeNote(w, st, title, toneText(Tone::strong, title, c));
  w.write("\n");
  const layout l = measure(v.t, st.cols);
  writeHeader(w, l, c);
  writeRows(w, l, v.t, c);
  if (!l.fitNote.empty()) writeNote(w, st, l.fitNote, toneText(Tone::dim, l.fitNote, c));
  w.write("\n");
  for (const auto& line : trendLines(v.t)) writeNote(w, st, termLine(line, false), termLine(line, c));
  const std::string legend = trendLegend();
  writeNote(w, st, legend, toneText(Tone::dim, legend, c));
}

void printTrendReport(Writer& w, const trendView& v, reportFormat f) {
  switch (f) {
    case reportFormat::md: printTrendMarkdown(w, v); return;
    case reportFormat::json: w.write(trendJSON(v) + "\n"); return;
    case reportFormat::csv: printTrendCsv(w, v); return;
    case reportFormat::html: printTrendHtml(w, v); return;
  }
}

}  // namespace tovarix
