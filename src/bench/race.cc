#include "bench/race.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tovarix {
namespace {

// Relative slack when comparing a binomial tail with its bound: lgamma's
// rounding must not turn an exact equality (allowed) into a refusal.
constexpr double kTailSlack = 1e-9;

// The largest l (1-based) with P(Binomial(n, 1/2) <= l - 1) <= alpha; 0 when
// even P(B = 0) = 2^-n is above alpha.
std::size_t lowerRank(std::size_t n, double alpha) {
  const double nn = static_cast<double>(n);
  const double logHalfN = -nn * std::log(2.0);
  double cdf = 0;
  std::size_t l = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double kk = static_cast<double>(k);
    cdf += std::exp(std::lgamma(nn + 1) - std::lgamma(kk + 1) - std::lgamma(nn - kk + 1) + logHalfN);
    if (cdf > alpha * (1 + kTailSlack)) break;
    l = k + 1;
  }
  return l;
}

// Middle of two sorted samples without overflow; lost wins.
Nanos midpoint(Nanos a, Nanos b) {
  if (a == kLost || b == kLost) return kLost;
  return a + (b - a) / 2;
}

Nanos pointMedian(const std::vector<Nanos>& sorted) {
  const std::size_t n = sorted.size();
  if (n == 0) return kLost;
  if (n % 2 == 1) return sorted[n / 2];
  return midpoint(sorted[n / 2 - 1], sorted[n / 2]);
}

// factor x m, saturating at kLost.
Nanos scaled(Nanos m, double factor) {
  const double v = static_cast<double>(m) * factor;
  if (m == kLost || v >= static_cast<double>(kLost)) return kLost;
  return static_cast<Nanos>(v);
}

}  // namespace

medianInterval medianCI(std::vector<Nanos> samples, double delta) {
  std::sort(samples.begin(), samples.end());
  medianInterval out;
  out.median = pointMedian(samples);
  const std::size_t n = samples.size();
  const std::size_t l = lowerRank(n, delta / 2);
  if (l == 0) return out;
  out.lo = samples[l - 1];
  out.hi = samples[n - l];  // rank n + 1 - l, by symmetry of Binomial(n, 1/2)
  return out;
}

Nanos kthBestMedian(const std::vector<std::vector<Nanos>>& samples, int top) {
  std::vector<Nanos> medians;
  medians.reserve(samples.size());
  for (const auto& s : samples) {
    auto sorted = s;
    std::sort(sorted.begin(), sorted.end());
    medians.push_back(pointMedian(sorted));
  }
  const auto k = static_cast<std::size_t>(std::max(top, 1));
  if (k > medians.size()) return kLost;
  std::nth_element(medians.begin(), medians.begin() + static_cast<std::ptrdiff_t>(k - 1), medians.end());
  return medians[k - 1];
}

std::vector<bool> cutKeep(const std::vector<std::vector<Nanos>>& samples, int top, double factor) {
  const Nanos kth = kthBestMedian(samples, top);
  const Nanos bar = scaled(kth, factor);
  std::vector<bool> keep(samples.size(), false);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (Nanos x : samples[i]) {
      if (x != kLost && x <= bar) keep[i] = true;
    }
  }
  return keep;
}

double intervalDelta(const raceRule& rule, std::size_t contenders) {
  const int counts = rule.looks > 0 ? rule.looks : rule.maxSamples;
  const double looks = static_cast<double>(std::max<std::size_t>(contenders, 1)) * std::max(counts, 1);
  return rule.delta / looks;
}

raceVerdict judgeRound(const std::vector<std::vector<Nanos>>& samples, const std::vector<bool>& alive,
                       const raceRule& rule) {
  const std::size_t n = samples.size();
  const double d = intervalDelta(rule, n);
  const auto k = static_cast<std::size_t>(std::max(rule.top, 1));

  std::vector<std::size_t> live;
  std::vector<medianInterval> ci(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < alive.size() && !alive[i]) continue;
    live.push_back(i);
    ci[i] = medianCI(samples[i], d);
  }

  // Dropped: at least k live others lie entirely below. Its own upper end is
  // never below its lower end, so counting every live upper end is right.
  std::vector<Nanos> his;
  for (std::size_t i : live) his.push_back(ci[i].hi);
  std::sort(his.begin(), his.end());
  raceVerdict v;
  std::vector<std::size_t> left;
  for (std::size_t i : live) {
    const auto below = static_cast<std::size_t>(std::lower_bound(his.begin(), his.end(), ci[i].lo) - his.begin());
    if (below >= k) {
      v.drop.push_back(i);
    } else {
      left.push_back(i);
    }
  }

  // The picks: by point median, then the tighter upper end, then entry order.
  std::sort(left.begin(), left.end(), [&](std::size_t a, std::size_t b) {
    if (ci[a].median != ci[b].median) return ci[a].median < ci[b].median;
    if (ci[a].hi != ci[b].hi) return ci[a].hi < ci[b].hi;
    return a < b;
  });
  v.best.assign(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(std::min(k, left.size())));

  if (left.size() <= k) {
    v.stop = v.separated = true;
    return v;
  }

  // Equivalent: every pick's upper end is close to a lower bound on the true
  // k-th best median (the k-th smallest live lower end).
  std::vector<Nanos> los;
  for (std::size_t i : left) los.push_back(ci[i].lo);
  std::nth_element(los.begin(), los.begin() + static_cast<std::ptrdiff_t>(k - 1), los.end());
  const Nanos floorK = los[k - 1];
  const Nanos bar = scaled(floorK, 1 + rule.epsRel);
  const Nanos allowed = bar > kLost - rule.epsAbs ? kLost : bar + rule.epsAbs;
  bool close = allowed != kLost;
  for (std::size_t i : v.best) close = close && ci[i].hi <= allowed;
  if (close) {
    v.stop = v.equivalent = true;
    return v;
  }

  std::size_t fewest = static_cast<std::size_t>(rule.maxSamples);
  for (std::size_t i : left) fewest = std::min(fewest, samples[i].size());
  if (fewest >= static_cast<std::size_t>(rule.maxSamples)) v.stop = true;
  return v;
}

}  // namespace tovarix
