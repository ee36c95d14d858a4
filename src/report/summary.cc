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
// Another resolver is worth naming for the web only when its modelled first
// byte comes sooner by more than both of these: less is within what the
// model and the few edge names can tell.
constexpr Nanos kWebGapLeast = 5 * kMillisecond;
constexpr double kWebGapShare = 0.10;

using lines = std::vector<summaryLine>;

// A bullet line; strong() marks in text become strong spans.
summaryLine bullet(Tone tone, const std::string& text) { return {lineKind::bullet, tone, spansOf(text)}; }

std::string nameOf(const target& t) { return shownName(*t.r); }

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

// The rankable target that `better` prefers among those `keep` lets in
// (given the row and the target); the earlier one of equals.
const target* pickWhere(const result& res, const std::vector<row>& rows, const auto& keep, const auto& better) {
  const target* out = nullptr;
  for (const auto& rw : rows)
    for (const auto& [proto, t] : rw.by)
      if (rankable(res, *t) && keep(rw, *t) && (!out || better(*t, *out))) out = t;
  return out;
}

// The lowest-score target among those `keep` lets in.
const target* fastestWhere(const result& res, const std::vector<row>& rows, const auto& keep) {
  return pickWhere(res, rows, keep, [](const target& a, const target& b) { return score(a) < score(b); });
}

const target* fastest(const result& res, const std::vector<row>& rows) {
  return fastestWhere(res, rows, [](const row&, const target&) { return true; });
}

// The fastest rankable target of a resolver that does not rewrite NXDOMAIN;
// encrypted ones only when asked.
const target* fastestHonest(const result& res, const std::vector<row>& rows, bool encryptedOnly) {
  return fastestWhere(res, rows, [&](const row& rw, const target& t) {
    return !rewrites(res, rw) && !(encryptedOnly && t.plain());
  });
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

// Under the fastest when another resolver's answers make pages start
// clearly sooner: how far each one's answers send you, then that resolver.
void webLines(lines& out, const result& res, const std::vector<row>& rows, const target& best) {
  const target* web = fasterForWeb(res, rows);
  if (!web) return;
  out.push_back(bullet(Tone::warn, T("edge_far", fmtMS(best.edge), strong(nameOf(*web)), fmtMS(web->edge))));
  out.push_back(bullet(Tone::good, T("edge_web", strong(nameOf(*web)), protoName(web->proto), fmtMS(webTime(*web)))));
}

void fastestLines(lines& out, const result& res, const std::vector<row>& rows, const earlierRun* earlier) {
  const target* best = fastest(res, rows);
  if (!best) {
    out.push_back({lineKind::alone, Tone::bad, {{T("none_up")}}});
    return;
  }
  const target* bestEnc = fastestWhere(res, rows, [](const row&, const target& t) { return !t.plain(); });
  // The runner-up is the fastest of another resolver: the question is which
  // resolver to use, not which of one resolver's protocols.
  const target* runnerUp = fastestWhere(res, rows, [&](const row&, const target& t) { return t.r != best->r; });
  // The ranking stays as measured; only the advice steers clear of a rewriter.
  const target* hinted = best;
  out.push_back(bullet(Tone::good, T("best", strong(nameOf(*best)), protoName(best->proto), fmtMS(median(*best)),
                                     fmtMS(uncachedMed(*best)))));
  webLines(out, res, rows, *best);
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
  for (const auto& sys : rows) {
    if (sys.r->Group != kSystemGroup || !sys.best) continue;
    if (auto text = systemText(res, sys, *hinted); !text.empty()) out.push_back(bullet(Tone::accent, text));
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

const target* fasterForWeb(const result& res, const std::vector<row>& rows) {
  const target* best = fastest(res, rows);
  if (!best || webTime(*best) < 0) return nullptr;
  // A resolver that makes answers up is never recommended, however near its servers.
  const target* web = pickWhere(
      res, rows,
      [&](const row& rw, const target& t) { return t.r != best->r && webTime(t) >= 0 && !rewrites(res, rw); },
      [](const target& a, const target& b) { return webTime(a) < webTime(b); });
  if (!web || web->edge >= best->edge) return nullptr;
  const Nanos gap = webTime(*best) - webTime(*web);
  if (gap <= kWebGapLeast || static_cast<double>(gap) <= kWebGapShare * static_cast<double>(webTime(*web)))
    return nullptr;
  return web;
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
