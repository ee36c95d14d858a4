#include "report/model.h"

#include <algorithm>

#include "bench/stats.h"
#include "core/build_settings.h"
#include "core/text.h"
#include "report/discovery_text.h"
#include "report/fail_text.h"
#include "report/origin_text.h"
#include "report/rank.h"
#include "report/shown_name.h"
#include "report/steps.h"
#include "report/took.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

constexpr std::string_view kNoValue = "–";

// The column's cell, titled with the split of the median or the failure.
cell protoCell(const result& res, const target* t) {
  cell c{cellText(res, t), cellTone(res, t), ""};
  if (t) c.title = t->up ? distanceText(*t) : failText(t->errStep, t->errKind, t->errDetail);
  return c;
}

// A check state as a mark: yes stands out, no and unknown stay dim.
cell markCell(std::int8_t state) { return {std::string(markText(state)), state == 1 ? Tone::good : Tone::dim, ""}; }

// Faster good, slower bad, a dim dash when there is nothing to compare.
cell changeCell(const earlierRun& earlier, const row& rw) {
  const auto c = rw.best ? changeOf(earlier, *rw.best) : std::nullopt;
  if (!c) return {std::string(kNoValue), Tone::dim, ""};
  return {c->text, c->direction < 0 ? Tone::good : c->direction > 0 ? Tone::bad : Tone::plain, ""};
}

tableRow tableRowOf(const result& res, const runFacts& facts, const std::vector<Proto>& protos, const row& rw,
                    std::size_t i) {
  tableRow out;
  const bool mine = rw.r->Group == kSystemGroup;
  out.rank = rw.best ? std::to_string(i + 1) : std::string(kNoValue);
  out.best = rw.best;
  out.name = {shownName(*rw.r), mine ? Tone::accent : i == 0 && rw.best ? Tone::strong : Tone::plain, ""};
  if (mine) {
    const auto& addrs = rw.r->UDP.empty() ? rw.r->UDP6 : rw.r->UDP;
    if (!addrs.empty()) out.address = addrs.front();
  }
  for (const auto& p : protos) {
    auto it = rw.by.find(p);
    const target* t = it == rw.by.end() ? nullptr : it->second;
    out.cells.push_back(protoCell(res, t));
    if (t) out.targets.push_back(t);
  }
  out.uncached.text = rw.best ? fmtMS(uncachedMed(*rw.best)) : std::string(kNoValue);
  out.edge.text = rw.best ? fmtMS(rw.best->edge) : std::string(kNoValue);
  if (rewrites(res, rw)) out.rewrite = {T("nx_rewrite"), Tone::bad, ""};
  const checkStates checks = rowChecks(res, rw);
  out.dnssec = markCell(checks.dnssec);
  out.ecs = markCell(checks.ecs);
  out.validates = checks.dnssec == 1;
  if (facts.earlier) out.change = changeCell(*facts.earlier, rw);
  return out;
}

// Every failed target of the row whose step is known, for a page that has
// no hover to show a cell's title.
void addFailures(std::vector<std::string>& out, const tableRow& rw) {
  for (const target* t : rw.targets) {
    const std::string why = t->up ? std::string() : failText(t->errStep, t->errKind, t->errDetail);
    if (!why.empty()) out.push_back(rw.name.text + " · " + std::string(protoName(t->proto)) + " · " + why);
  }
}

// The baseline over every target that asked it: the median of the measured
// round trips, at the address most of them got (the first of equals).
edgeBaseline baselineOf(const result& res) {
  edgeBaseline b;
  std::vector<Nanos> rtts;
  std::vector<std::pair<std::string, int>> addresses;  // in order of first sight
  for (const auto& t : res.targets) {
    if (!t || t->edgeBase.name.empty()) continue;
    if (b.name.empty()) b.name = t->edgeBase.name;
    if (t->edgeBase.state != edgeState::measured) continue;
    rtts.push_back(t->edgeBase.rtt);
    auto it = std::find_if(addresses.begin(), addresses.end(),
                           [&](const auto& a) { return a.first == t->edgeBase.address; });
    if (it == addresses.end()) addresses.emplace_back(t->edgeBase.address, 1);
    else ++it->second;
  }
  b.rtt = quantile(rtts, 0.5);
  const auto most = std::max_element(addresses.begin(), addresses.end(),
                                     [](const auto& a, const auto& c) { return a.second < c.second; });
  if (most != addresses.end()) b.address = most->first;
  return b;
}

}  // namespace

report makeReport(const result& live, const runFacts& facts) {
  report m;
  // Everything below reads the copy, never the live run and its clients.
  m.res = snapshotOf(live);
  const result& res = *m.res;
  m.facts = facts;
  const auto rows = ranked(res, facts.order);
  const auto protos = protoColumns(res);
  const auto listed = std::count_if(rows.begin(), rows.end(),
                                    [](const row& rw) { return rw.r->Group != kSystemGroup; });
  m.version = "tovarix " + std::string(buildVersion);
  m.head = T("head", res.fam, static_cast<std::int64_t>(listed), facts.rounds);
  m.headAllRows = T("head", res.fam, rows.size(), facts.rounds);
  m.fromLabel = T("from");
  m.origin = originString(res.from.get());
  m.intercepted = res.intercept;
  if (res.intercept) m.warning = T("w_intercept");
  else if (res.inject) m.warning = T("w_inject");
  for (const auto& p : protos) m.columns.emplace_back(protoName(p));
  m.edgeChecked = std::any_of(res.targets.begin(), res.targets.end(),
                              [](const auto& t) { return t && !t->edgeHops.empty(); });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    m.rows.push_back(tableRowOf(res, facts, protos, rows[i], i));
    addFailures(m.failures, m.rows.back());
  }
  m.summary = summary(res, rows, facts.earlier);
  m.forWeb = fasterForWeb(res, rows);
  m.baseline = baselineOf(res);
  if (facts.found) {
    auto lines = discoverySummary(*facts.found, facts.top);
    m.summary.insert(m.summary.begin(), lines.begin(), lines.end());
  }
  m.legend = T("legend", facts.rounds, joinText(res.names, ", "));
  if (m.edgeChecked) m.legendEdge = T("legend_edge");
  if (res.intercept) m.legendStar = T("legend_star");
  if (facts.source == "built-in") m.listNote = T("offline_list");
  m.took = tookText(facts.source, facts.elapsed);
  return m;
}

}  // namespace tovarix
