#include "bench/separation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tovarix {

namespace {

constexpr double kLevel = 0.05;

}  // namespace

// Rank-based rather than a test on means: round-trip times are skewed and
// carry outliers (a retransmission, a cache miss) that would swamp a t-test.
double mannWhitneyP(const std::vector<Nanos>& a, const std::vector<Nanos>& b) {
  if (a.empty() || b.empty()) return 1;
  // Pool the samples, remembering which set each came from.
  std::vector<std::pair<Nanos, bool>> pooled;
  pooled.reserve(a.size() + b.size());
  for (Nanos v : a) pooled.emplace_back(v, true);
  for (Nanos v : b) pooled.emplace_back(v, false);
  std::sort(pooled.begin(), pooled.end());

  // Equal values share their mean rank; each run of t equal values lowers
  // the variance by t^3 - t.
  const double n1 = static_cast<double>(a.size()), n2 = static_cast<double>(b.size());
  const double n = n1 + n2;
  double rankSumA = 0, tieTerm = 0;
  for (std::size_t i = 0; i < pooled.size();) {
    std::size_t j = i;
    while (j < pooled.size() && pooled[j].first == pooled[i].first) ++j;
    const double meanRank = (static_cast<double>(i + 1) + static_cast<double>(j)) / 2;
    for (std::size_t k = i; k < j; ++k)
      if (pooled[k].second) rankSumA += meanRank;
    const double t = static_cast<double>(j - i);
    tieTerm += t * t * t - t;
    i = j;
  }

  const double u = rankSumA - n1 * (n1 + 1) / 2;
  const double mean = n1 * n2 / 2;
  const double variance = n1 * n2 / 12 * ((n + 1) - tieTerm / (n * (n - 1)));
  if (variance <= 0) return 1;  // all values equal: nothing tells them apart
  const double z = std::max(0.0, std::fabs(u - mean) - 0.5) / std::sqrt(variance);
  return std::erfc(z / std::sqrt(2.0));
}

separation separate(const std::vector<Nanos>& a, const std::vector<Nanos>& b) {
  if (a.size() < kMinSeparationSamples || b.size() < kMinSeparationSamples) return separation::tooFew;
  return mannWhitneyP(a, b) < kLevel ? separation::apart : separation::tied;
}

}  // namespace tovarix
