#include "report/table.h"

#include <algorithm>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "core/build_settings.h"
#include "core/paint.h"
#include "core/text.h"
#include "report/fail_text.h"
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

struct layout {
  std::vector<std::string> protos;  // columns, in the fixed protocol order
  std::size_t nameW = 0;
  std::size_t uncW = 0;
  std::size_t changeW = 0;  // 0: no earlier run, no column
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
  l.uncW = std::max(width(T("c_uncached")) + kUncachedSpare, kUncachedMinWidth);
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

// A row's check state: yes, no, or not determined (also: nothing to consider).
std::string mark(std::int8_t state) {
  if (state == 1) return paint(kGreen, "✓");
  if (state == 0) return paint(kDim, "–");
  return paint(kDim, "?");
}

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
  std::string h = "  " + padL("#", kRankWidth) + "  " + padR(T("c_dns"), l.nameW);
  for (const auto& p : l.protos) h += padL(protoName(p), kProtoWidth);
  h += padL(T("c_uncached"), l.uncW) + padL("DNSSEC", kDNSSECWidth) + padL("ECS", kECSWidth);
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

void writeRow(Writer& w, const result& res, const layout& l, const row& rw, std::size_t i,
              const earlierRun* earlier) {
  const std::string rank = rw.best ? std::to_string(i + 1) : "–";
  std::string name = rw.r->Name;
  if (rw.r->Group == kSystemGroup) name = paint(kCyan, name);
  else if (i == 0 && rw.best) name = paint(kBold, name);
  std::string line = "  " + padL(rank, kRankWidth) + "  " + padR(name, l.nameW);
  for (const auto& p : l.protos) {
    auto it = rw.by.find(p);
    line += padL(cell(res, it == rw.by.end() ? nullptr : it->second), kProtoWidth);
  }
  std::string unc = rw.best ? fmtMS(uncachedMed(*rw.best)) : "–";
  // One validating (or forwarding) target is enough to mark the row.
  std::int8_t dnssec = -1, ecs = -1;
  for (const target* t : considered(res, rw)) {
    if (t->nxRewrite) unc = paint(kRed, T("nx_rewrite"));
    dnssec = std::max(dnssec, t->dnssec);
    ecs = std::max(ecs, t->ecs);
  }
  line += padL(unc, l.uncW) + padL(mark(dnssec), kDNSSECWidth) + padL(mark(ecs), kECSWidth);
  if (earlier) line += padL(changeCell(*earlier, rw), l.changeW);
  w.write(line + "\n");
}

void writeDetail(Writer& w, const layout& l, const row& rw, const target& t) {
  std::string line = "  " + padR(rw.r->Name, l.nameW) + " " +
                     padCodePoints(protoName(t.proto), kDetailProtoWidth) + " " +
                     padCodePoints(t.ip + " " + t.host, kDetailAddrWidth);
  if (t.up) {
    auto num = [](Nanos d) { return leftCodePoints(fmtMS(d), kDetailNumWidth); };
    line += " hs " + num(t.hs) + padCodePoints(stepsField(t), l.stepsW) + "  med " + num(median(t)) +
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
                 const runOpts& opts, const earlierRun* earlier) {
  const auto rows = ranked(res);
  const layout l = measure(res, rows, earlier);
  writeTitle(w, res, rows, opts);
  w.write("\n");
  writeHeader(w, l);
  for (std::size_t i = 0; i < rows.size(); ++i) writeRow(w, res, l, rows[i], i, earlier);
  if (verbose) {
    w.write("\n" + paint(kDim, "  " + T("v_head")) + "\n");
    for (const auto& rw : rows)
      for (const auto& p : l.protos)
        if (auto it = rw.by.find(p); it != rw.by.end()) writeDetail(w, l, rw, *it->second);
  }
  w.write("\n");
  summary(w, res, rows, earlier);
  w.write(paint(kDim, T("legend", opts.rounds, joinText(res.names, ", "))) + "\n");
  if (res.intercept) w.write(paint(kDim, T("legend_star")) + "\n");
  if (source == "built-in") w.write(paint(kDim, T("offline_list")) + "\n");
  w.write(paint(kDim, tookText(source, elapsed)) + "\n");
}

}  // namespace tovarix
