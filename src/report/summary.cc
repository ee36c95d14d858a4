#include "report/summary.h"

#include "bench/separation.h"
#include "bench/stats.h"
#include "core/paint.h"
#include "core/text.h"
#include "report/busy.h"
#include "report/verdicts.h"
#include "ui/catalog.h"

namespace tovarix {

namespace {

constexpr std::string_view kBullet = "› ";
// A machine resolver this close to the best (in score ms) needs no change.
constexpr double kNoticeableGapMs = 1;

// Takes t when it beats the current choice; ties keep the earlier one.
void consider(const target*& choice, const target* t) {
  if (!choice || score(*t) < score(*choice)) choice = t;
}

// The tie line when the fastest and the fastest of the other resolvers
// cannot be told apart by their cached samples; empty otherwise.
std::string tieLine(const target& best, const target* runnerUp) {
  if (!runnerUp || separate(best.cached, runnerUp->cached) != separation::tied) return "";
  return paint(kYellow, kBullet) + T("tie", paint(kBold, best.r->Name), paint(kBold, runnerUp->r->Name)) + "\n";
}

// The line saying the fastest is another resolver than in the earlier run.
std::string changedLine(const target& best, const earlierRun* earlier) {
  const earlierTarget* then = earlier ? earlier->fastest() : nullptr;
  if (!then || sameResolver(*then, best)) return "";
  const std::string name = then->name.empty() ? then->resolver : then->name;
  return paint(kCyan, kBullet) + T("cmp_changed", name, protoName(then->proto)) + "\n";
}

std::string systemLine(const row& sys, const target& best) {
  const double gap = score(*sys.best) - score(best);
  const std::string med = fmtMS(median(*sys.best));
  if (gap > kNoticeableGapMs && sys.r != best.r)
    return T("vs_system", sys.r->Name, med, best.r->Name, strf("%.0f", gap));
  return T("system_ok", sys.r->Name, med);
}

// Said only when the machine was busy (see busy.cc for the rule): with
// stamped replies the figures already leave the wait out; without, they
// may hold it.
std::string busyLine(const result& res) {
  const busyFinding b = busyOf(res);
  if (!b.said) return "";
  return paint(kYellow, kBullet) + T(b.stamped ? "busy_stamped" : "busy_unstamped", fmtMS(b.most)) + "\n";
}

// The network verdicts (see verdicts.cc for the rules), then what still works.
std::string verdictLines(const result& res) {
  const auto vs = verdictsOf(res);
  std::string out;
  for (const auto& v : vs) out += paint(kYellow, kBullet) + verdictText(res, v) + "\n";
  if (const target* t = stillWorks(res, vs))
    out += paint(kGreen, kBullet) +
           T("vd_works", wireName(res, t->proto), paint(kBold, t->r->Name), fmtMS(median(*t))) + "\n";
  return out;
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
std::string rewriterLine(const target& t, const target* alt) {
  const std::string name = paint(kBold, t.r->Name);
  if (!alt) return paint(kYellow, kBullet) + T("nx_best_only", name) + "\n";
  return paint(kYellow, kBullet) +
         T("nx_best", name, paint(kBold, alt->r->Name), protoName(alt->proto), fmtMS(median(*alt))) + "\n";
}

void fastestLines(Writer& w, const result& res, const std::vector<row>& rows, const earlierRun* earlier) {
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
    w.write(paint(kRed, T("none_up")) + "\n");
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
  w.write(paint(kGreen, kBullet) + T("best", paint(kBold, best->r->Name), protoName(best->proto),
                                     fmtMS(median(*best)), fmtMS(uncachedMed(*best))) + "\n");
  if (rewriter(res, rows, *best)) {
    const target* alt = fastestHonest(res, rows, false);
    w.write(rewriterLine(*best, alt));
    if (alt) hinted = alt;
  }
  w.write(tieLine(*best, runnerUp));
  w.write(changedLine(*best, earlier));
  if (bestEnc && bestEnc != best) {
    w.write(paint(kGreen, kBullet) + T("best_enc", paint(kBold, bestEnc->r->Name),
                                       protoName(bestEnc->proto), fmtMS(median(*bestEnc))) + "\n");
    if (rewriter(res, rows, *bestEnc)) w.write(rewriterLine(*bestEnc, fastestHonest(res, rows, true)));
  }
  for (const row* sys : systemRows)
    if (sys->best) w.write(paint(kCyan, kBullet) + systemLine(*sys, *best) + "\n");
  if (auto hint = setupHint(*hinted); !hint.empty()) w.write(paint(kDim, "  " + hint) + "\n");
}

}  // namespace

void summary(Writer& w, const result& res, const std::vector<row>& rows, const earlierRun* earlier) {
  fastestLines(w, res, rows, earlier);
  w.write(verdictLines(res));
  w.write(busyLine(res));
}

std::string setupHint(const target& t) {
  if (t.plain()) {
    if (t.r->Group == kSystemGroup) return "";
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
