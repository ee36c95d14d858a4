#include "report/table.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "core/build_settings.h"
#include "core/paint.h"
#include "core/text.h"
#include "report/fail_text.h"
#include "report/origin_text.h"
#include "report/rank.h"
#include "report/steps.h"
#include "report/summary.h"
#include "report/took.h"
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
constexpr std::size_t kChangeSpare = 2;
// Detail lines: widths in code points, as printf would count them.
constexpr std::size_t kDetailProtoWidth = 4;
constexpr std::size_t kDetailAddrWidth = 40;
constexpr std::size_t kDetailNumWidth = 6;
// A narrow terminal's layout: one space around the rank and between columns.
constexpr std::size_t kNarrowGap = 1;
constexpr std::size_t kNarrowMinNameWidth = 8;

struct layout {
  std::vector<Proto> protos;  // columns, in the fixed protocol order
  std::string indent = "  ";        // before and after the rank
  std::size_t nameW = 0;
  std::size_t protoW = kProtoWidth;
  std::size_t uncW = 0;
  std::string uncLabel;
  std::size_t dnssecW = kDNSSECWidth;  // 0: left out
  std::size_t ecsW = kECSWidth;        // 0: left out
  std::size_t changeW = 0;  // 0: no earlier run, no column
  std::string fitNote;      // what a narrow layout shortened or left out
  // Detail lines: 0 when no target has the field, so the line stays as it was.
  std::size_t stepsW = 0;  // " = tcp 12.1 + tls 12.5", in code points
  std::size_t splitW = 0;  // "network 12.1 ms, resolver 0.4 ms", in columns
};

std::string stepsField(const target& t) {
  const std::string steps = stepsText(t.hsParts);
  return steps.empty() ? steps : " = " + steps;
}

layout measure(const result& res, const std::vector<row>& rows, const earlierRun* earlier) {
  layout l;
  l.protos = protoColumns(res);
  l.nameW = width(T("c_dns"));
  for (const auto& rw : rows) l.nameW = std::max(l.nameW, width(rw.r->Name));
  l.uncLabel = T("c_uncached");
  l.uncW = std::max(width(l.uncLabel) + kUncachedSpare, kUncachedMinWidth);
  if (earlier) l.changeW = std::max(width(T("c_change")) + kChangeSpare, kChangeMinWidth);
  for (const auto& rw : rows)
    for (const auto& [proto, t] : rw.by) {
      if (!t->up) continue;
      l.stepsW = std::max(l.stepsW, codePoints(stepsField(*t)));
      l.splitW = std::max(l.splitW, width(distanceText(*t)));
    }
  return l;
}

std::string leftCodePoints(std::string_view s, std::size_t n) {
  const std::size_t have = codePoints(s);
  return (have < n ? std::string(n - have, ' ') : std::string()) + std::string(s);
}

// The uncached median of the row's best, or the word for a resolver that
// rewrites NXDOMAIN; coloured when useColor is on.
std::string uncCell(const result& res, const row& rw) {
  if (rewrites(res, rw)) return paint(kRed, T("nx_rewrite"));
  return rw.best ? fmtMS(uncachedMed(*rw.best)) : "–";
}

// A row's check state: yes, no, or not determined (also: nothing to consider).
std::string mark(std::int8_t state) { return paint(state == 1 ? kGreen : kDim, markText(state)); }

void writeTitle(Writer& w, const result& res, const std::vector<row>& rows, const runOpts& opts) {
  const auto listed = std::count_if(rows.begin(), rows.end(),
                                    [](const row& rw) { return rw.r->Group != kSystemGroup; });
  w.write(paint(kBold, "tovarix " + std::string(buildVersion)) +
          paint(kDim, " · " + T("head", res.fam, static_cast<std::int64_t>(listed), opts.rounds)) + "\n");
  w.write(paint(kDim, T("from")) + " " + paint(kBold, originString(res.from.get())) + "\n");
  if (res.intercept) w.write(paint(kYellow, "! " + T("w_intercept")) + "\n");
  else if (res.inject) w.write(paint(kYellow, "! " + T("w_inject")) + "\n");
}

void writeHeader(Writer& w, const layout& l) {
  std::string h = l.indent + padL("#", kRankWidth) + l.indent + padR(T("c_dns"), l.nameW);
  for (const auto& p : l.protos) h += padL(protoName(p), l.protoW);
  h += padL(l.uncLabel, l.uncW);
  if (l.dnssecW > 0) h += padL("DNSSEC", l.dnssecW);
  if (l.ecsW > 0) h += padL("ECS", l.ecsW);
  if (l.changeW > 0) h += padL(T("c_change"), l.changeW);
  w.write(paint(kDim, h) + "\n");
}

// The change of the row's best median since the earlier run: faster green,
// slower red, a dash when there is nothing to compare.
std::string changeCell(const earlierRun& earlier, const row& rw) {
  const auto c = rw.best ? changeOf(earlier, *rw.best) : std::nullopt;
  if (!c) return paint(kDim, "–");
  if (c->direction < 0) return paint(kGreen, c->text);
  if (c->direction > 0) return paint(kRed, c->text);
  return c->text;
}

// ---- Narrow terminals ----------------------------------------------------

std::size_t tableWidth(const layout& l) {
  return 2 * l.indent.size() + kRankWidth + l.nameW + l.protos.size() * l.protoW + l.uncW + l.dnssecW + l.ecsW +
         l.changeW;
}

// A machine resolver is known by its address, so a cut keeps the address.
std::string shownName(const row& rw, std::size_t nameW) {
  const std::string& name = rw.r->Name;
  if (width(name) <= nameW) return name;
  if (rw.r->Group == kSystemGroup) {
    const auto& addrs = rw.r->UDP.empty() ? rw.r->UDP6 : rw.r->UDP;
    if (!addrs.empty()) return cutToWidth(addrs.front(), nameW);
  }
  return cutToWidth(name, nameW);
}

// The widest text of the row cells a column holds, at least `least`.
std::size_t widest(std::size_t least, const std::vector<row>& rows, const auto& text) {
  for (const auto& rw : rows) least = std::max(least, width(text(rw)));
  return least;
}

// Narrows the columns to what their texts need and the name column to what is
// left; drops the ECS, DNSSEC and change columns, in that order, only when
// names would get too short. What got shortened is said in fitNote.
void fitTo(layout& l, std::size_t cols, const result& res, const std::vector<row>& rows, const earlierRun* earlier) {
  if (cols == 0 || tableWidth(l) <= cols) return;
  // width() counts no colour sequence, so the cells are measured as shown.
  l.indent = std::string(kNarrowGap, ' ');
  l.protoW = kNarrowGap + widest(0, rows, [&](const row& rw) {
    std::size_t w = 0;
    for (const auto& p : l.protos) {
      auto it = rw.by.find(p);
      w = std::max({w, width(protoName(p)), width(cellText(res, it == rw.by.end() ? nullptr : it->second))});
    }
    return std::string(w, ' ');
  });
  l.uncLabel = T("c_unc_short");
  l.uncW = kNarrowGap + widest(width(l.uncLabel), rows, [&](const row& rw) { return uncCell(res, rw); });
  l.dnssecW = kNarrowGap + width("DNSSEC");
  l.ecsW = kNarrowGap + width("ECS");
  if (earlier)
    l.changeW = kNarrowGap + widest(width(T("c_change")), rows, [&](const row& rw) { return changeCell(*earlier, rw); });

  std::vector<std::string> left;
  const std::size_t fullNameW = l.nameW;
  l.nameW = 0;
  for (auto [w, label] : {std::pair{&l.ecsW, std::string("ECS")}, std::pair{&l.dnssecW, std::string("DNSSEC")},
                          std::pair{&l.changeW, T("c_change")}}) {
    if (tableWidth(l) + kNarrowMinNameWidth <= cols || *w == 0) continue;
    *w = 0;
    left.push_back(label);
  }
  l.nameW = std::min(fullNameW, std::max(kNarrowMinNameWidth, cols > tableWidth(l) ? cols - tableWidth(l) : 0));

  std::vector<std::string> items, cut;
  if (l.uncLabel != T("c_uncached")) items.push_back(l.uncLabel + " = " + T("c_uncached"));
  for (const auto& rw : rows)
    if (shownName(rw, l.nameW) != rw.r->Name) cut.push_back(rw.r->Name);
  if (!cut.empty()) items.push_back(T("nw_names", joinText(cut, ", ")));
  if (!left.empty()) items.push_back(T("nw_left", joinText(left, ", ")));
  if (!items.empty()) l.fitNote = T("nw_fit", joinText(items, "; "));
}

// Passes whole lines on, each wrapped to the terminal's width; a line's
// continuation is indented under its text, past a bullet or leading spaces.
class WrapWriter final : public Writer {
 public:
  WrapWriter(Writer& to, std::size_t cols) : to_(to), cols_(cols) {}
  ~WrapWriter() override { flush(); }
  void write(std::string_view s) override {
    held_ += s;
    for (auto nl = held_.find('\n'); nl != std::string::npos; nl = held_.find('\n')) {
      const std::string line = held_.substr(0, nl);
      held_.erase(0, nl + 1);
      to_.write((cols_ > 0 ? wrapText(line, cols_, hangOf(line)) : line) + "\n");
    }
  }
  void flush() {
    if (!held_.empty()) to_.write(held_);
    held_.clear();
  }

 private:
  static std::size_t hangOf(std::string_view line) {
    const std::string bare = withoutEscapes(line);
    for (std::string_view bullet : {"› ", "! "})
      if (bare.rfind(bullet, 0) == 0) return width(bullet);
    const auto text = bare.find_first_not_of(' ');
    return text == std::string::npos ? 0 : text;
  }
  static std::string withoutEscapes(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\33') {
        out += s[i];
        continue;
      }
      while (i < s.size() && s[i] != 'm') ++i;
    }
    return out;
  }
  Writer& to_;
  std::size_t cols_;
  std::string held_;
};

void writeRow(Writer& w, const result& res, const layout& l, const row& rw, std::size_t i,
              const earlierRun* earlier) {
  const std::string rank = rw.best ? std::to_string(i + 1) : "–";
  std::string name = shownName(rw, l.nameW);
  if (rw.r->Group == kSystemGroup) name = paint(kCyan, name);
  else if (i == 0 && rw.best) name = paint(kBold, name);
  std::string line = l.indent + padL(rank, kRankWidth) + l.indent + padR(name, l.nameW);
  for (const auto& p : l.protos) {
    auto it = rw.by.find(p);
    line += padL(cell(res, it == rw.by.end() ? nullptr : it->second), l.protoW);
  }
  const checkStates checks = rowChecks(res, rw);
  line += padL(uncCell(res, rw), l.uncW);
  if (l.dnssecW > 0) line += padL(mark(checks.dnssec), l.dnssecW);
  if (l.ecsW > 0) line += padL(mark(checks.ecs), l.ecsW);
  if (earlier && l.changeW > 0) line += padL(changeCell(*earlier, rw), l.changeW);
  w.write(line + "\n");
}

void writeDetail(Writer& w, const layout& l, const row& rw, const target& t) {
  std::string line = "  " + padR(rw.r->Name, l.nameW) + " " +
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
    line += paint(kRed, " " + (why.empty() ? t.err : why));
  }
  w.write(line + "\n");
}

}  // namespace

void printResult(Writer& w, const result& res, std::string_view source, bool verbose, Nanos elapsed,
                 const runOpts& opts, const earlierRun* earlier, std::size_t cols) {
  const auto rows = ranked(res);
  layout l = measure(res, rows, earlier);
  fitTo(l, cols, res, rows, earlier);
  // Text lines wrap on a terminal; table and detail lines go out as laid out.
  WrapWriter notes(w, cols);
  writeTitle(notes, res, rows, opts);
  notes.write("\n");
  writeHeader(w, l);
  for (std::size_t i = 0; i < rows.size(); ++i) writeRow(w, res, l, rows[i], i, earlier);
  if (!l.fitNote.empty()) notes.write(paint(kDim, l.fitNote) + "\n");
  if (verbose) {
    notes.write("\n" + paint(kDim, "  " + T("v_head")) + "\n");
    for (const auto& rw : rows)
      for (const auto& p : l.protos)
        if (auto it = rw.by.find(p); it != rw.by.end()) writeDetail(w, l, rw, *it->second);
  }
  notes.write("\n");
  summary(notes, res, rows, earlier);
  notes.write(paint(kDim, T("legend", opts.rounds, joinText(res.names, ", "))) + "\n");
  if (res.intercept) notes.write(paint(kDim, T("legend_star")) + "\n");
  if (source == "built-in") notes.write(paint(kDim, T("offline_list")) + "\n");
  notes.write(paint(kDim, tookText(source, elapsed)) + "\n");
}

}  // namespace tovarix
