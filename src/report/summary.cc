#include "report/summary.h"

#include "bench/separation.h"
#include "bench/stats.h"
#include "core/text.h"
#include "report/busy.h"
#include "report/shown_name.h"
#include "report/verdicts.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

// A machine resolver this close to the best (in score ms) needs no change.
constexpr double kNoticeableGapMs = 1;

using lines = std::vector<summaryLine>;

// A bullet line; strong() marks in text become strong spans.
summaryLine bullet(Tone tone, const std::string& text) { return {lineKind::bullet, tone, spansOf(text)}; }

std::string nameOf(const target& t) { return shownName(*t.r); }

// Takes t when it beats the current choice; ties keep the earlier one.
void consider(const target*& choice, const target* t) {
  if (!choice || score(*t) < score(*choice)) choice = t;
}

// The tie line when the fastest and the fastest of the other resolvers
// cannot be told apart by their cached samples.
void tieLine(lines& out, const target& best, const target* runnerUp) {
  if (!runnerUp || separate(best.cached, runnerUp->cached) != separation::tied) return;
  out.push_back(bullet(Tone::warn, T("tie", strong(nameOf(best)), strong(nameOf(*runnerUp)))));
}

// The line saying the fastest is another resolver than in the earlier run.
void changedLine(lines& out, const target& best, const earlierRun* earlier) {
  const earlierTarget* then = earlier ? earlier->fastest() : nullptr;
  if (!then || sameResolver(*then, best)) return;
  const std::string name = then->name.empty() ? then->resolver : then->name;
  out.push_back(bullet(Tone::accent, T("cmp_changed", name, protoName(then->proto))));
  out.back().sinceEarlier = true;
}

// The machine's own resolver against the one the advice names; empty when
// there is nothing to say: a resolver that makes answers up is never "as
// fast as any" here, whatever its speed.
std::string systemText(const result& res, const row& sys, const target& advised) {
  const double gap = score(*sys.best) - score(advised);
  const std::string med = fmtMS(median(*sys.best));
  if (gap > kNoticeableGapMs && sys.r != advised.r)
    return T("vs_system", shownName(*sys.r), med, nameOf(advised), strf("%.0f", gap));
  if (rewrites(res, sys)) return "";
  return T("system_ok", shownName(*sys.r), med);
}

// Said only when the machine was busy (see busy.cc for the rule): with
// stamped replies the figures already leave the wait out; without, they
// may hold it.
void busyLine(lines& out, const result& res) {
  const busyFinding b = busyOf(res);
  if (b.said) out.push_back(bullet(Tone::warn, T(b.stamped ? "busy_stamped" : "busy_unstamped", fmtMS(b.most))));
}

// The network verdicts (see verdicts.cc for the rules), then what still works.
void verdictLines(lines& out, const result& res) {
  const auto vs = verdictsOf(res);
  for (const auto& v : vs) out.push_back(bullet(Tone::warn, verdictText(res, v)));
  if (const target* t = stillWorks(res, vs))
    out.push_back(bullet(Tone::good, T("vd_works", wireName(res, t->proto), strong(nameOf(*t)), fmtMS(median(*t)))));
}

// Whether t's resolver answers names that do not exist, by the rule of the
// table's Uncached column.
bool rewriter(const result& res, const std::vector<row>& rows, const target& t) {
  for (const auto& rw : rows)
    if (rw.r == t.r) return rewrites(res, rw);
  return false;
}

// The fastest rankable target of a resolver that does not rewrite NXDOMAIN;
// encrypted ones only when asked.
const target* fastestHonest(const result& res, const std::vector<row>& rows, bool encryptedOnly) {
  const target* out = nullptr;
  for (const auto& rw : rows) {
    if (rewrites(res, rw)) continue;
    for (const auto& [proto, t] : rw.by)
      if (rankable(res, *t) && !(encryptedOnly && t->plain())) consider(out, t);
  }
  return out;
}

// Said right under the line that recommends a rewriter: people act on that
// line, and a resolver that makes up answers is not what they asked for.
void rewriterLine(lines& out, const target& t, const target* alt) {
  const std::string name = strong(nameOf(t));
  if (!alt) {
    out.push_back(bullet(Tone::warn, T("nx_best_only", name)));
    return;
  }
  out.push_back(
      bullet(Tone::warn, T("nx_best", name, strong(nameOf(*alt)), protoName(alt->proto), fmtMS(median(*alt)))));
}

void fastestLines(lines& out, const result& res, const std::vector<row>& rows, const earlierRun* earlier) {
  const target* best = nullptr;
  const target* bestEnc = nullptr;
  std::vector<const row*> systemRows;
  for (const auto& rw : rows) {
    if (rw.r->Group == kSystemGroup) systemRows.push_back(&rw);
    for (const auto& [proto, t] : rw.by) {
      if (!rankable(res, *t)) continue;
      consider(best, t);
      if (!t->plain()) consider(bestEnc, t);
    }
  }
  if (!best) {
    out.push_back({lineKind::alone, Tone::bad, {{T("none_up")}}});
    return;
  }
  // The runner-up is the fastest of another resolver: the question is which
  // resolver to use, not which of one resolver's protocols.
  const target* runnerUp = nullptr;
  for (const auto& rw : rows)
    for (const auto& [proto, t] : rw.by)
      if (t->r != best->r && rankable(res, *t)) consider(runnerUp, t);
  // The ranking stays as measured; only the advice steers clear of a rewriter.
  const target* hinted = best;
  out.push_back(bullet(Tone::good, T("best", strong(nameOf(*best)), protoName(best->proto), fmtMS(median(*best)),
                                     fmtMS(uncachedMed(*best)))));
  if (rewriter(res, rows, *best)) {
    const target* alt = fastestHonest(res, rows, false);
    rewriterLine(out, *best, alt);
    if (alt) hinted = alt;
  }
  tieLine(out, *best, runnerUp);
  changedLine(out, *best, earlier);
  if (bestEnc && bestEnc != best) {
    out.push_back(bullet(Tone::good,
                         T("best_enc", strong(nameOf(*bestEnc)), protoName(bestEnc->proto), fmtMS(median(*bestEnc)))));
    if (rewriter(res, rows, *bestEnc)) rewriterLine(out, *bestEnc, fastestHonest(res, rows, true));
  }
  // Compared with the resolver the advice names, which steers clear of a rewriter.
  for (const row* sys : systemRows) {
    if (!sys->best) continue;
    if (auto text = systemText(res, *sys, *hinted); !text.empty()) out.push_back(bullet(Tone::accent, text));
  }
  if (auto hint = setupHint(*hinted); !hint.empty()) out.push_back({lineKind::hint, Tone::dim, {{hint}}});
}

}  // namespace

std::vector<summaryLine> summary(const result& res, const std::vector<row>& rows, const earlierRun* earlier) {
  lines out;
  fastestLines(out, res, rows, earlier);
  verdictLines(out, res);
  busyLine(out, res);
  return out;
}

std::string setupHint(const target& t) {
  // The machine already uses its own servers, over DoH too where it has a DoH row.
  if (t.r->Group == kSystemGroup) return "";
  if (t.plain()) {
    const bool v6 = t.r->UDP.empty() || t.ip.find(':') != std::string::npos;
    const auto& addrs = v6 ? t.r->UDP6 : t.r->UDP;
    if (addrs.empty()) return "";
    return T("hint_plain", joinText(addrs, ", "));
  }
  if (t.proto == Proto::dot) return T("hint_dot", t.host);
  if (t.proto == Proto::doh) return T("hint_doh", t.url);
  // Nothing to set for HTTP/3 itself: clients that speak it find it on the DoH URL.
  if (t.proto == Proto::doh3) return T("hint_doh3", t.url);
  if (t.proto == Proto::doq) return T("hint_doq", "quic://" + t.host);
  return "";
}

}  // namespace tovarix
