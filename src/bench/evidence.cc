#include "bench/evidence.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace tovarix {
namespace {

// The bets of the anytime median bounds, equal weights: small ones win on
// a few replies near the median, large ones on many far from it.
constexpr double kBoundBets[] = {0.5, 1.0, 1.4, 1.7, 1.9};
// The steep premise's exponent and the tenfold premise's base.
constexpr double kSteepPower = 4;
constexpr double kTenfoldBase = 10;
// The factors and shares each premise is checked at.
constexpr double kSteepCheckAt = 2;
constexpr double kTenfoldCheckAt = 3;
constexpr double kTenfoldCheckShare = 1.0 / 20;

// The fewest of n replies on the near side of u whose wealth reaches
// 1/alpha; n + 1 when none does.
std::size_t wealthCountOf(std::size_t n, double alpha) {
  const double goal = std::log(1 / alpha);
  const double w = std::log(1.0 / std::size(kBoundBets));
  for (std::size_t c = 0; c <= n; ++c) {
    double sum = 0;
    for (double l : kBoundBets)
      sum += std::exp(w + static_cast<double>(c) * std::log1p(l / 2) +
                      static_cast<double>(n - c) * std::log1p(-l / 2));
    if (std::log(sum) >= goal) return c;
  }
  return n + 1;
}

// The same, remembered: the race asks it for the same few levels each round.
std::size_t wealthCount(std::size_t n, double alpha) {
  thread_local std::map<std::pair<double, std::size_t>, std::size_t> memo;
  const auto key = std::make_pair(alpha, n);
  if (auto it = memo.find(key); it != memo.end()) return it->second;
  return memo[key] = wealthCountOf(n, alpha);
}

// The largest c with P(Binomial(n, p) >= c) > level, i.e. the most that a
// one-sided test at level lets pass.
std::int64_t binomialAllowed(std::int64_t n, double p, double level) {
  double tail = 0;
  for (std::int64_t c = n; c >= 0; --c) {
    const double k = static_cast<double>(c), nn = static_cast<double>(n);
    tail += std::exp(std::lgamma(nn + 1) - std::lgamma(k + 1) - std::lgamma(nn - k + 1) + k * std::log(p) +
                     (nn - k) * std::log1p(-p));
    if (tail > level) return c;
  }
  return 0;
}

Nanos sampleMedian(std::vector<Nanos> v) {
  if (v.empty()) return kLost;
  std::sort(v.begin(), v.end());
  return v[(v.size() - 1) / 2];
}

}  // namespace

std::string_view tailProfileId(tailProfile p) {
  switch (p) {
    case tailProfile::steep: return "steep";
    case tailProfile::tenfold: return "tenfold";
    case tailProfile::none: return "none";
  }
  return "";
}

double tailBound(tailProfile p, double s) {
  if (s <= 1) return 0.5;
  switch (p) {
    case tailProfile::steep: return 0.5 * std::pow(s, -kSteepPower);
    case tailProfile::tenfold: return 0.5 * std::pow(kTenfoldBase, -(s - 1) / 2);
    case tailProfile::none: return 0.5;
  }
  return 0.5;
}

double dropEvidence(const std::vector<Nanos>& replies, Nanos bar, tailProfile p) {
  if (bar <= 0 || bar == kLost) return 0;
  const double tb = static_cast<double>(bar);
  const double weight = 1.0 / (std::size(kDropTiers) + 1);
  double w = 0;
  for (double s : kDropTiers) {
    // An all-or-nothing bet: alive only while every reply lies beyond s x T.
    double wealth = 1;
    const double odds = 1 / tailBound(p, s);
    for (Nanos x : replies) {
      // A lost reply is a bet only on s = 1; the premise above that is
      // about answered replies.
      if (x == kLost && s > 1) continue;
      const bool beyond = x == kLost || static_cast<double>(x) > s * tb;
      wealth = beyond ? wealth * odds : 0;
    }
    w += weight * wealth;
  }
  double cautious = 1;
  for (Nanos x : replies) cautious *= x == kLost || x > bar ? 1 + kSecondBet : 1 - kSecondBet;
  return w + weight * cautious;
}

deltaSplit splitDelta(double delta, int top) {
  deltaSplit d;
  d.screen = std::max(top, 1) * kScreenLossBound * kScreenLossBound;
  d.bar = kBarShare * delta;
  d.lower = d.upper = kShownShare * delta;
  d.drops = std::max(delta - d.screen - d.bar - d.lower - d.upper, kMinDropShare * delta);
  return d;
}

double dropThreshold(int top, double deltaDrop) { return std::max(top, 1) / deltaDrop; }

Nanos anytimeUpper(const std::vector<Nanos>& replies, double alpha) {
  Nanos best = kLost;
  std::vector<Nanos> sorted;
  for (Nanos x : replies) {
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), x), x);
    const std::size_t c = wealthCount(sorted.size(), alpha);
    if (c == 0 || c > sorted.size()) continue;
    best = std::min(best, sorted[c - 1]);
  }
  return best;
}

Nanos anytimeLower(const std::vector<Nanos>& replies, double alpha) {
  Nanos best = 0;
  std::vector<Nanos> sorted;
  for (Nanos x : replies) {
    sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), x), x);
    const std::size_t c = wealthCount(sorted.size(), alpha);
    if (c == 0 || c > sorted.size()) continue;
    // The c-th largest: c replies are at least it. Lost replies are
    // infinitely slow, but a bound of "lost" says nothing the report can show.
    const Nanos v = sorted[sorted.size() - c];
    if (v != kLost) best = std::max(best, v);
  }
  return best;
}

Nanos barOf(const std::vector<std::vector<Nanos>>& refs, int top, double alpha) {
  std::vector<Nanos> ups;
  for (const auto& r : refs) ups.push_back(anytimeUpper(r, alpha));
  const auto k = static_cast<std::size_t>(std::max(top, 1));
  if (ups.size() < k) return kLost;
  std::nth_element(ups.begin(), ups.begin() + static_cast<std::ptrdiff_t>(k - 1), ups.end());
  return ups[k - 1];
}

tailCheck checkTails(const std::vector<std::vector<Nanos>>& refs, double factor, double share) {
  tailCheck c;
  for (const auto& r : refs) {
    const Nanos med = sampleMedian(r);
    if (med == kLost) continue;
    for (Nanos x : r) {
      if (x == kLost) continue;
      ++c.replies;
      c.beyond += static_cast<double>(x) > factor * static_cast<double>(med);
    }
  }
  c.allowed = binomialAllowed(c.replies, share, kTailCheckLevel);
  c.held = c.beyond <= c.allowed;
  return c;
}

premise choosePremise(const std::vector<std::vector<Nanos>>& refs) {
  premise p;
  p.steep = checkTails(refs, kSteepCheckAt, tailBound(tailProfile::steep, kSteepCheckAt));
  p.tenfold = checkTails(refs, kTenfoldCheckAt, kTenfoldCheckShare);
  p.profile = p.steep.held ? tailProfile::steep : p.tenfold.held ? tailProfile::tenfold : tailProfile::none;
  return p;
}

}  // namespace tovarix
