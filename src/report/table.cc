#include "report/table.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "core/text.h"
#include "report/edge_text.h"
#include "report/fail_text.h"
#include "report/rank.h"
#include "report/steps.h"
#include "report/term_text.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

constexpr std::size_t kRankWidth = 2;
constexpr std::size_t kProtoWidth = 7;
constexpr std::size_t kDNSSECWidth = 8;
constexpr std::size_t kECSWidth = 5;
constexpr std::size_t kUncachedMinWidth = 10;
constexpr std::size_t kUncachedSpare = 2;
constexpr std::size_t kChangeMinWidth = 8;
constexpr std::size_t kEdgeMinWidth = 7;
constexpr std::size_t kEdgeSpare = 2;
constexpr std::size_t kChangeSpare = 2;
// Detail lines: widths in code points, as printf would count them.
constexpr std::size_t kDetailProtoWidth = 4;
constexpr std::size_t kDetailAddrWidth = 40;
constexpr std::size_t kDetailNumWidth = 6;
// A narrow terminal's layout: one space around the rank and between columns.
constexpr std::size_t kNarrowGap = 1;
constexpr std::size_t kNarrowMinNameWidth = 8;

struct layout {
  std::string indent = "  ";  // before and after the rank
  std::size_t nameW = 0;
  std::size_t protoW = kProtoWidth;
  std::size_t uncW = 0;
  std::string uncLabel;
  std::size_t dnssecW = kDNSSECWidth;  // 0: left out
  std::size_t ecsW = kECSWidth;        // 0: left out
  std::size_t edgeW = 0;               // 0: no edge check, or left out
  std::size_t changeW = 0;  // 0: no earlier run, no column
  std::string fitNote;      // what a narrow layout shortened or left out
  // Detail lines: 0 when no target has the field, so the line stays as it was.
  std::size_t stepsW = 0;  // " = tcp 12.1 + tls 12.5", in code points
  std::size_t splitW = 0;  // "network 12.1 ms, resolver 0.4 ms", in columns
  std::size_t hopNameW = 0, hopAddrW = 0;  // the edge names and their addresses, in code points
};

std::string stepsField(const target& t) {
  const std::string steps = stepsText(t.hsParts);
  return steps.empty() ? steps : " = " + steps;
}

// The edge names a target asked, the baseline last.
std::vector<const edgeHop*> hopsOf(const target& t) {
  std::vector<const edgeHop*> out;
  for (const auto& h : t.edgeHops) out.push_back(&h);
  if (!t.edgeBase.name.empty()) out.push_back(&t.edgeBase);
  return out;
}

layout measure(const report& m) {
  layout l;
  l.nameW = width(T("c_dns"));
  for (const auto& rw : m.rows) l.nameW = std::max(l.nameW, width(rw.name.text));
  l.uncLabel = T("c_uncached");
  l.uncW = std::max(width(l.uncLabel) + kUncachedSpare, kUncachedMinWidth);
  if (m.facts.earlier) l.changeW = std::max(width(T("c_change")) + kChangeSpare, kChangeMinWidth);
  if (m.edgeChecked) l.edgeW = std::max(width(T("c_edge")) + kEdgeSpare, kEdgeMinWidth);
  for (const auto& rw : m.rows)
    for (const target* t : rw.targets) {
      if (!t->up) continue;
      l.stepsW = std::max(l.stepsW, codePoints(stepsField(*t)));
      l.splitW = std::max(l.splitW, width(distanceText(*t)));
      for (const edgeHop* h : hopsOf(*t)) {
        l.hopNameW = std::max(l.hopNameW, codePoints(h->name));
        l.hopAddrW = std::max(l.hopAddrW, codePoints(h->address));
      }
    }
  return l;
}

std::string leftCodePoints(std::string_view s, std::size_t n) {
  const std::size_t have = codePoints(s);
  return (have < n ? std::string(n - have, ' ') : std::string()) + std::string(s);
}

// The uncached median of the row's best, or the word for a resolver that
// rewrites NXDOMAIN.
const cell& uncCell(const tableRow& rw) { return rw.rewrite.text.empty() ? rw.uncached : rw.rewrite; }

std::string spaces(std::string_view text, std::size_t n) {
  const std::size_t w = width(text);
  return w < n ? std::string(n - w, ' ') : std::string();
}

// Text in its tone, padded to n columns measured on the text itself.
std::string toneR(Tone tone, std::string_view text, std::size_t n, bool color) {
  return toneText(tone, text, color) + spaces(text, n);
}
std::string toneL(Tone tone, std::string_view text, std::size_t n, bool color) {
  return spaces(text, n) + toneText(tone, text, color);
}
std::string cellL(const cell& c, std::size_t n, bool color) { return toneL(c.tone, c.text, n, color); }

// A text line: on a terminal wrapped to its width, its continuation
// indented under its text, past a bullet or leading spaces. plain is the
// line without colour, toned the same line as shown.
void writeNote(Writer& w, const termStyle& st, std::string_view plain, const std::string& toned) {
  std::size_t hang = 0;
  if (plain.starts_with("› ") || plain.starts_with("! ")) hang = width("› ");
  else if (const auto text = plain.find_first_not_of(' '); text != std::string_view::npos) hang = text;
  w.write((st.cols > 0 ? wrapText(toned, st.cols, hang) : toned) + "\n");
}
void writeNote(Writer& w, const termStyle& st, Tone tone, const std::string& plain) {
  writeNote(w, st, plain, toneText(tone, plain, st.color));
}

void writeTitle(Writer& w, const report& m, const termStyle& st) {
  const bool c = st.color;
  writeNote(w, st, m.version + " · " + m.head,
            toneText(Tone::strong, m.version, c) + toneText(Tone::dim, " · " + m.head, c));
  writeNote(w, st, m.fromLabel + " " + m.origin,
            toneText(Tone::dim, m.fromLabel, c) + " " + toneText(Tone::strong, m.origin, c));
  if (!m.warning.empty()) writeNote(w, st, Tone::warn, "! " + m.warning);
}

void writeHeader(Writer& w, const report& m, const layout& l, bool color) {
  std::string h = l.indent + padL("#", kRankWidth) + l.indent + padR(T("c_dns"), l.nameW);
  for (const auto& name : m.columns) h += padL(name, l.protoW);
  h += padL(l.uncLabel, l.uncW);
  if (l.edgeW > 0) h += padL(T("c_edge"), l.edgeW);
  if (l.dnssecW > 0) h += padL("DNSSEC", l.dnssecW);
  if (l.ecsW > 0) h += padL("ECS", l.ecsW);
  if (l.changeW > 0) h += padL(T("c_change"), l.changeW);
  w.write(toneText(Tone::dim, h, color) + "\n");
}

// ---- Narrow terminals ----------------------------------------------------

std::size_t tableWidth(const report& m, const layout& l) {
  return 2 * l.indent.size() + kRankWidth + l.nameW + m.columns.size() * l.protoW + l.uncW + l.edgeW + l.dnssecW +
         l.ecsW + l.changeW;
}

// A machine resolver is known by its address, so a cut keeps the address.
std::string fittedName(const tableRow& rw, std::size_t nameW) {
  const std::string& name = rw.name.text;
  if (width(name) <= nameW) return name;
  return cutToWidth(rw.address.empty() ? name : rw.address, nameW);
}

// The widest text of the row cells a column holds, at least `least`.
std::size_t widest(std::size_t least, const std::vector<tableRow>& rows, const auto& text) {
  for (const auto& rw : rows) least = std::max(least, width(text(rw)));
  return least;
}

// Narrows the columns to what their texts need and the name column to what is
// left; drops the ECS, DNSSEC, Edge and change columns, in that order, only when
// names would get too short. What got shortened is said in fitNote.
void fitTo(layout& l, std::size_t cols, const report& m) {
  if (cols == 0 || tableWidth(m, l) <= cols) return;
  l.indent = std::string(kNarrowGap, ' ');
  l.protoW = kNarrowGap + widest(0, m.rows, [&](const tableRow& rw) {
    std::size_t w = 0;
    for (std::size_t c = 0; c < m.columns.size(); ++c) w = std::max({w, width(m.columns[c]), width(rw.cells[c].text)});
    return std::string(w, ' ');
  });
  l.uncLabel = T("c_unc_short");
  l.uncW = kNarrowGap + widest(width(l.uncLabel), m.rows, [](const tableRow& rw) { return uncCell(rw).text; });
  if (m.edgeChecked)
    l.edgeW = kNarrowGap + widest(width(T("c_edge")), m.rows, [](const tableRow& rw) { return rw.edge.text; });
  l.dnssecW = kNarrowGap + width("DNSSEC");
  l.ecsW = kNarrowGap + width("ECS");
  if (m.facts.earlier)
    l.changeW = kNarrowGap + widest(width(T("c_change")), m.rows, [](const tableRow& rw) { return rw.change.text; });

  std::vector<std::string> left;
  const std::size_t fullNameW = l.nameW;
  l.nameW = 0;
  for (auto [w, label] : {std::pair{&l.ecsW, std::string("ECS")}, std::pair{&l.dnssecW, std::string("DNSSEC")},
                          std::pair{&l.edgeW, T("c_edge")}, std::pair{&l.changeW, T("c_change")}}) {
    if (tableWidth(m, l) + kNarrowMinNameWidth <= cols || *w == 0) continue;
    *w = 0;
    left.push_back(label);
  }
  l.nameW = std::min(fullNameW, std::max(kNarrowMinNameWidth, cols > tableWidth(m, l) ? cols - tableWidth(m, l) : 0));

  std::vector<std::string> items, cut;
  if (l.uncLabel != T("c_uncached")) items.push_back(l.uncLabel + " = " + T("c_uncached"));
  for (const auto& rw : m.rows)
    if (fittedName(rw, l.nameW) != rw.name.text) cut.push_back(rw.name.text);
  if (!cut.empty()) items.push_back(T("nw_names", joinText(cut, ", ")));
  if (!left.empty()) items.push_back(T("nw_left", joinText(left, ", ")));
  if (!items.empty()) l.fitNote = T("nw_fit", joinText(items, "; "));
}

void writeRow(Writer& w, const layout& l, const tableRow& rw, bool color) {
  std::string line =
      l.indent + padL(rw.rank, kRankWidth) + l.indent + toneR(rw.name.tone, fittedName(rw, l.nameW), l.nameW, color);
  for (const cell& c : rw.cells) line += cellL(c, l.protoW, color);
  line += cellL(uncCell(rw), l.uncW, color);
  if (l.edgeW > 0) line += cellL(rw.edge, l.edgeW, color);
  if (l.dnssecW > 0) line += cellL(rw.dnssec, l.dnssecW, color);
  if (l.ecsW > 0) line += cellL(rw.ecs, l.ecsW, color);
  if (l.changeW > 0) line += cellL(rw.change, l.changeW, color);
  w.write(line + "\n");
}

void writeDetail(Writer& w, const layout& l, const tableRow& rw, const target& t, bool color) {
  std::string line = "  " + padR(rw.name.text, l.nameW) + " " +
                     padCodePoints(protoName(t.proto), kDetailProtoWidth) + " " +
                     padCodePoints(t.ip + " " + t.host, kDetailAddrWidth);
  if (t.up) {
    auto num = [](Nanos d) { return leftCodePoints(fmtMS(d), kDetailNumWidth); };
    const std::string hs = " hs " + num(t.hsParts.total);
    line += (t.handshakes() ? hs : std::string(codePoints(hs), ' ')) + padCodePoints(stepsField(t), l.stepsW) +
            "  med " + num(median(t)) +
            "  p90 " + num(p90(t)) + "  unc " + num(uncachedMed(t)) + strf("  no-ans %3.0f%%  ", loss(t) * 100);
    if (l.splitW > 0) line += padR(distanceText(t), l.splitW) + "  ";
    line += t.egress;
    if (t.altSvcH3) line += "  " + T("v_alt_h3");
  } else {
    // Step and kind where the failure is known by them, else the short word.
    const std::string why = failText(t.errStep, t.errKind, t.errDetail);
    line += toneText(Tone::bad, " " + (why.empty() ? t.err : why), color);
  }
  w.write(line + "\n");
}

// Under a target's detail line, one line per edge name: where its answer
// sent the target and the round trip there, or why none was measured.
void writeHops(Writer& w, const layout& l, const target& t, bool color) {
  const std::string lead = "  " + std::string(l.nameW, ' ') + " " + std::string(kDetailProtoWidth, ' ') + " ";
  for (const edgeHop* h : hopsOf(t)) {
    std::string line = lead + padCodePoints(h->name, l.hopNameW) + " " + padCodePoints(h->address, l.hopAddrW) + " ";
    if (h->state == edgeState::measured) {
      line += leftCodePoints(edgeHopText(*h), kDetailNumWidth);
    } else {
      const std::string why = h->err.empty() ? edgeHopText(*h) : edgeHopText(*h) + " (" + h->err + ")";
      line += toneText(h->state == edgeState::error ? Tone::bad : Tone::dim, why, color);
    }
    if (h == &t.edgeBase) line += "  " + T("v_edge_base");
    w.write(line + "\n");
  }
}

}  // namespace

void printResult(Writer& w, const report& m, const termStyle& st) {
  layout l = measure(m);
  fitTo(l, st.cols, m);
  // Text lines wrap on a terminal; table and detail lines go out as laid out.
  writeTitle(w, m, st);
  w.write("\n");
  writeHeader(w, m, l, st.color);
  for (const auto& rw : m.rows) writeRow(w, l, rw, st.color);
  if (!l.fitNote.empty()) writeNote(w, st, Tone::dim, l.fitNote);
  if (st.verbose) {
    w.write("\n");
    writeNote(w, st, Tone::dim, "  " + T("v_head"));
    if (m.edgeChecked) writeNote(w, st, Tone::dim, "  " + T("v_edge_head"));
    for (const auto& rw : m.rows)
      for (const target* t : rw.targets) {
        writeDetail(w, l, rw, *t, st.color);
        writeHops(w, l, *t, st.color);
      }
  }
  w.write("\n");
  for (const auto& line : m.summary) {
    const std::string toned = termLine(line, st.color);
    writeNote(w, st, st.color ? termLine(line, false) : toned, toned);
  }
  writeNote(w, st, Tone::dim, m.legend);
  if (!m.legendEdge.empty()) writeNote(w, st, Tone::dim, m.legendEdge);
  if (!m.legendStar.empty()) writeNote(w, st, Tone::dim, m.legendStar);
  if (!m.listNote.empty()) writeNote(w, st, Tone::dim, m.listNote);
  writeNote(w, st, Tone::dim, m.took);
}

}  // namespace tovarix
