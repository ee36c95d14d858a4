#include "report/rank.h"

#include <algorithm>
#include <cmath>

#include "bench/stats.h"
#include "core/text.h"

namespace tovarix {

namespace {

constexpr double kBadLoss = 0.2;         // from here a loss marker is bad
constexpr double kOneDecimalBelowMs = 10;
constexpr std::string_view kNoValue = "–";

struct band {
  double upToMs;
  Tone tone;
};
// Speed bands of a loss-free cell; above the last bound the cell is bad.
constexpr band kBands[] = {
    {20, Tone::good}, {50, Tone::accent}, {100, Tone::warn}, {200, Tone::poor},
};

std::string spaces(std::string_view s, std::size_t n) {
  const std::size_t w = width(s);
  return w < n ? std::string(n - w, ' ') : std::string();
}

}  // namespace

// The rule lives in bench/stats.h: stored runs are ranked by it too.
bool rankable(const result& res, const target& t) {
  return rankableBy(t.up, median(t), loss(t), t.plain(), res.intercept);
}

std::optional<rankBy> parseRankBy(std::string_view s) {
  if (s == "score") return rankBy::score;
  if (s == "web") return rankBy::web;
  return std::nullopt;
}

namespace {

// Whether a ranks before b: by score, or by web time first (those that have
// one before those that do not) and then by score.
bool before(const target& a, const target& b, rankBy by) {
  if (by == rankBy::web) {
    const Nanos wa = webTime(a), wb = webTime(b);
    if ((wa < 0) != (wb < 0)) return wa >= 0;
    if (wa != wb) return wa < wb;
  }
  return score(a) < score(b);
}

}  // namespace

std::vector<row> ranked(const result& res, rankBy by) {
  std::vector<row> rows;
  for (const auto& tp : res.targets) {
    if (!tp || !tp->r) continue;
    const target& t = *tp;
    auto it = std::find_if(rows.begin(), rows.end(), [&](const row& rw) { return rw.r == t.r; });
    if (it == rows.end()) {
      rows.push_back(row{t.r, {}, nullptr});
      it = rows.end() - 1;
    }
    it->by[t.proto] = &t;
    // A row stands for its resolver by the target that ranks first, so that
    // by web the top row is the target the web time favours.
    if (rankable(res, t) && (!it->best || before(t, *it->best, by))) it->best = &t;
  }
  std::stable_sort(rows.begin(), rows.end(), [by](const row& a, const row& b) {
    if (!a.best || !b.best) return a.best && !b.best;
    return before(*a.best, *b.best, by);
  });
  return rows;
}

std::string cellText(const result& res, const target* t) {
  if (!t) return "·";
  if (!t->up) return "×";
  const std::string m = fmtMS(median(*t));
  if (res.intercept && t->plain()) return m + "*";
  if (loss(*t) > 0) return m + "!";
  return m;
}

Tone cellTone(const result& res, const target* t) {
  if (!t) return Tone::dim;
  if (!t->up) return Tone::bad;
  if (res.intercept && t->plain()) return Tone::dim;
  const double l = loss(*t);
  if (l >= kBadLoss) return Tone::bad;
  if (l > 0) return Tone::warn;
  const double ms = static_cast<double>(median(*t)) / 1e6;
  for (const auto& b : kBands)
    if (ms <= b.upToMs) return b.tone;
  return Tone::bad;
}

std::string fmtMS(Nanos d) {
  if (d < 0) return std::string(kNoValue);
  const double ms = static_cast<double>(d) / 1e6;
  if (ms < kOneDecimalBelowMs) return strf("%.1f", ms);
  return strf("%.0f", std::round(ms));
}

std::size_t width(std::string_view s) { return displayWidth(s); }

std::string padR(std::string_view s, std::size_t n) { return std::string(s) + spaces(s, n); }

std::string padL(std::string_view s, std::size_t n) { return spaces(s, n) + std::string(s); }

std::vector<Proto> protoColumns(const result& res) {
  std::vector<Proto> out;
  for (const auto& p : knownProtos)
    if (std::any_of(res.targets.begin(), res.targets.end(), [&](const auto& t) { return t && t->proto == p; }))
      out.push_back(p);
  return out;
}

std::vector<const target*> considered(const result& res, const row& rw) {
  std::vector<const target*> out;
  for (const auto& [proto, t] : rw.by)
    if (!(res.intercept && t->plain())) out.push_back(t);
  return out;
}

bool rewrites(const result& res, const row& rw) {
  const auto ts = considered(res, rw);
  return std::any_of(ts.begin(), ts.end(), [](const target* t) { return t->nxRewrite; });
}

std::string_view markText(std::int8_t state) {
  if (state == 1) return "✓";
  if (state == 0) return "–";
  return "?";
}

checkStates rowChecks(const result& res, const row& rw) {
  checkStates c;
  for (const target* t : considered(res, rw)) {
    c.dnssec = std::max(c.dnssec, t->dnssec);
    c.ecs = std::max(c.ecs, t->ecs);
  }
  return c;
}

}  // namespace tovarix
