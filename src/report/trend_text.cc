/*
 * Turns a trend's figures into the strings its outputs share: table cells, title, legend and
 * summary bullets. A negative median or rank means the figure is missing and becomes a sign
 * instead of a number. The JSON writer takes rounded numbers and untranslated names from here
 * instead of cells. No function keeps state, so they can be called in any order.
 */
#include "report/trend_text.h"

#include <cmath>

#include "core/text.h"
#include "platform/local_time.h"
#include "report/rank.h"
#include "report/shown_name.h"
#include "roster/target.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

// toneOf in trend_report.cc compares cells with these two signs to pick their colour, so a change
// here needs the same change there.
constexpr std::string_view kNone = "–";
constexpr std::string_view kNoAnswer = "×";
// The catalogue's English name of the machine's own resolvers, for the
// files that are never translated.
constexpr std::string_view kSystemName = "Current DNS ";
constexpr double kMsScale = 100;       // two decimals
constexpr double kShareScale = 10000;  // four decimals
// Loss below this share of queries keeps one decimal.
constexpr double kLossDecimalBelow = 0.10;

// A place such as 2 or 2.5: one decimal at most, none when whole.
std::string fmtPlace(double v) {
  std::string s = strf("%.1f", v);
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// Rounds before formatting because printf may round a half to even: 0.125 gives 13, not 12.
std::string percent(double share) { return strf("%.0f", std::round(share * 100)); }

summaryLine bullet(Tone tone, const std::string& text) { return {lineKind::bullet, tone, spansOf(text)}; }

std::string networkLabel(const trendView& v) {
  if (v.allNetworks) return T("tr_all_networks");
  return v.network.empty() ? T("unknownNet") : v.network;
}

// The usual fastest's best and worst hour blocks, when it has two apart.
void hoursLine(std::vector<summaryLine>& out, const trendRow& r) {
  // Blocks are told apart by their first hour alone.
  if (!r.best || !r.worst || r.best->block.from == r.worst->block.from) return;
  out.push_back(bullet(Tone::plain, T("tr_hours", strong(trendName(r)), blockText(r.best->block), fmtMS(r.best->median),
                                      blockText(r.worst->block), fmtMS(r.worst->median))));
}

}  // namespace

std::string trendName(const trendRow& r) {
  // A temporary resolver lets shownName apply its own naming to a history row; a row without a
  // name goes by its id.
  resolver who;
  who.ID = r.resolverId;
  who.Name = r.name.empty() ? r.resolverId : r.name;
  who.Group = r.group;
  return shownName(who);
}

std::string untranslatedName(const trendRow& r) {
  const std::string& name = r.name.empty() ? r.resolverId : r.name;
  return r.group == kSystemGroup ? std::string(kSystemName) + name : name;
}

// Nanoseconds to ms: 12345678 becomes 12.345678, then 1235 hundredths, then 12.35. A negative d is
// not caught here; trend_json.cc turns it into null first.
double msOf(Nanos d) { return std::round(static_cast<double>(d) / 1e6 * kMsScale) / kMsScale; }

double roundShare(double v) { return std::round(v * kShareScale) / kShareScale; }

std::string localDate(std::int64_t at) {
  const localClock c = localClockAt(at);
  return strf("%04d-%02d-%02d", c.year, c.month, c.day);
}

std::string spreadCell(const trendRow& r) {
  if (r.median < 0) return std::string(kNoAnswer);
  const std::string lo = fmtMS(r.q1), hi = fmtMS(r.q3);
  // Compares the quartiles as printed, so a difference too small to show gives no range.
  if (lo == hi) return fmtMS(r.median);
  return fmtMS(r.median) + " (" + lo + "–" + hi + ")";
}

std::string fastestCell(const trendRow& r) { return std::to_string(r.fastest) + "/" + std::to_string(r.runs); }

std::string rankCell(const trendRow& r) {
  if (r.rank < 0) return std::string(kNone);
  const std::string lo = fmtPlace(r.rankQ1), hi = fmtPlace(r.rankQ3);
  // Places of 1.96 and 2.04 both print as 2 and count as equal.
  if (lo == hi) return fmtPlace(r.rank);
  return fmtPlace(r.rank) + " (" + lo + "–" + hi + ")";
}

std::string lossCell(const trendRow& r) {
  // Only a share of zero or less gives exactly "0%", which toneOf leaves plain. A loss of 0.0004
  // prints "0.0%" and still stands out; 0.002 prints "0.2%" and 0.25 prints "25%".
  if (r.lossShare <= 0) return "0%";
  return r.lossShare < kLossDecimalBelow ? strf("%.1f%%", r.lossShare * 100) : strf("%.0f%%", r.lossShare * 100);
}

std::string blockText(const hourBlock& b) { return strf("%02d–%02dh", b.from, b.to); }

std::string blockCell(const std::optional<blockFigure>& b) {
  if (!b) return std::string(kNone);
  return blockText(b->block) + " " + fmtMS(b->median);
}

std::string worstCell(const trendRow& r) {
  if (r.best && r.worst && r.best->block.from == r.worst->block.from) return std::string(kNone);
  return blockCell(r.worst);
}

std::string latestCell(const trendRow& r) {
  if (!r.inLatest) return std::string(kNone);
  return r.latest < 0 ? std::string(kNoAnswer) : fmtMS(r.latest);
}

bool hasHourBlocks(const trend& t) {
  // One row with a block is enough to show both hour columns; rows without one get a dash there.
  for (const auto& r : t.rows)
    if (r.best) return true;
  return false;
}

std::string trendTitle(const trendView& v) {
  // Without a start asked, the title begins at the first counted run, or at now when there is
  // none.
  const std::int64_t from = v.since > 0 ? v.since : v.t.runs > 0 ? v.t.from : v.now;
  const std::int64_t to = v.now > 0 ? v.now : v.t.to;
  std::string s = T("tr_title", networkLabel(v), localDate(from), localDate(to), v.t.runs);
  if (v.t.failed > 0) s += " · " + T("tr_failed", v.t.failed);
  return s;
}

std::string trendEmpty(const trendView& v) {
  std::string s = v.since > 0 ? T("tr_empty", networkLabel(v), localDate(v.since), localDate(v.now))
                              : T("tr_empty_ever", networkLabel(v));
  if (v.t.failed > 0) s += " " + T("tr_empty_failed", v.t.failed);
  return s + " " + T("tr_how");
}

std::string trendLegend() { return T("tr_legend"); }

const trendRow* bestRowOf(const trend& t, const std::string& id) {
  // A resolver can have a row per protocol. The first match wins, so this is its fastest row only
  // while t.rows is ordered by median. The pointer is into t.rows and lasts no longer than they
  // do.
  for (const auto& r : t.rows)
    if (r.resolverId == id) return &r;
  return nullptr;
}

std::vector<summaryLine> trendLines(const trend& t) {
  std::vector<summaryLine> out;
  const auto& s = t.summary;
  const trendRow* usual = s.usual.empty() ? nullptr : bestRowOf(t, s.usual);
  // The lines below all build on the usual fastest's row, so without it the warning stands alone.
  if (!usual) {
    out.push_back(bullet(Tone::warn, T("tr_usual_none")));
    return out;
  }
  const shareOf& sh = s.usualShare;
  out.push_back(bullet(Tone::good, T("tr_usual", strong(trendName(*usual)), sh.wins, sh.of, percent(sh.share),
                                     percent(sh.lo), percent(sh.hi))));
  if (s.changed) {
    // Falls back to the bare id when the latest fastest has no row.
    const trendRow* latest = bestRowOf(t, s.latest);
    out.push_back(bullet(Tone::accent, T("tr_changed", strong(latest ? trendName(*latest) : s.latest))));
  }
  hoursLine(out, *usual);
  return out;
}

}  // namespace tovarix
