#include "report/summary.h"

#include "bench/stats.h"
#include "core/paint.h"
#include "core/text.h"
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

std::string systemLine(const row& sys, const target& best) {
  const double gap = score(*sys.best) - score(best);
  const std::string med = fmtMS(median(*sys.best));
  if (gap > kNoticeableGapMs && sys.r != best.r)
    return T("vs_system", sys.r->Name, med, best.r->Name, strf("%.0f", gap));
  return T("system_ok", sys.r->Name, med);
}

}  // namespace

void summary(Writer& w, const result& res, const std::vector<row>& rows) {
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
  w.write(paint(kGreen, kBullet) + T("best", paint(kBold, best->r->Name), protoName(best->proto),
                                     fmtMS(median(*best)), fmtMS(uncachedMed(*best))) + "\n");
  if (bestEnc && bestEnc != best)
    w.write(paint(kGreen, kBullet) + T("best_enc", paint(kBold, bestEnc->r->Name),
                                       protoName(bestEnc->proto), fmtMS(median(*bestEnc))) + "\n");
  for (const row* sys : systemRows)
    if (sys->best) w.write(paint(kCyan, kBullet) + systemLine(*sys, *best) + "\n");
  if (auto hint = setupHint(*best); !hint.empty()) w.write(paint(kDim, "  " + hint) + "\n");
}

std::string setupHint(const target& t) {
  if (t.plain()) {
    if (t.r->Group == kSystemGroup) return "";
    const bool v6 = t.r->UDP.empty() || t.ip.find(':') != std::string::npos;
    const auto& addrs = v6 ? t.r->UDP6 : t.r->UDP;
    if (addrs.empty()) return "";
    return T("hint_plain", joinText(addrs, ", "));
  }
  if (t.proto == "dot") return T("hint_dot", t.host);
  if (t.proto == "doh") return T("hint_doh", t.url);
  if (t.proto == "doq") return T("hint_doq", "quic://" + t.host);
  return "";
}

}  // namespace tovarix
