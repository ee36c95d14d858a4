/*
 * Turns a target's raw samples and counters into the figures that rank it. A negative duration
 * means unknown and passes from step to step, so a target without samples never looks fast.
 */
#include "bench/stats.h"

#include <algorithm>

namespace tovarix {

namespace {

constexpr double kMaxRankLoss = 0.5;  // losing half or more disqualifies
constexpr double kLossWeight = 3;     // each lost share raises the score three times over
// Before a page's first byte: the TCP handshake, TLS 1.3's and the request.
constexpr Nanos kWebRoundTrips = 3;

}  // namespace

Nanos quantile(const std::vector<Nanos>& samples, double q) {
  std::vector<Nanos> s = samples;
  std::sort(s.begin(), s.end());
  return quantileSorted(s, q);
}

Nanos quantileSorted(const std::vector<Nanos>& s, double q) {
  if (s.empty()) return -1;
  const auto n = s.size();
  const double pos = q * static_cast<double>(n - 1);
  const auto i = static_cast<std::size_t>(pos);
  // Samples 10, 20, 30, 40 at q 0.5 give pos 1.5, hence 20 + 5 = 25. At q 1 no next sample exists
  // to read.
  if (i + 1 < n) {
    const double t = (pos - static_cast<double>(i)) * static_cast<double>(s[i + 1] - s[i]);
    return s[i] + static_cast<Nanos>(t);
  }
  return s[i];
}

Nanos resolverShare(Nanos median, Nanos netRtt) {
  if (median < 0 || netRtt < 0) return -1;
  // A handshake can outlast the median query; a negative difference would read as unknown.
  return std::max<Nanos>(0, median - netRtt);
}

double lossOf(std::int64_t sent, std::int64_t lost) {
  // Avoids 0/0, whose NaN would spread into the score.
  if (sent == 0) return 0;
  return static_cast<double>(lost) / static_cast<double>(sent);
}

double scoreOf(Nanos median, double loss) {
  if (median < 0) return -1;
  // 20 ms with 10 % loss scores 26.
  return (static_cast<double>(median) / 1e6) * (1 + kLossWeight * loss);
}

bool rankableBy(bool up, Nanos median, double loss, bool plain, bool intercepted) {
  if (!up || median < 0) return false;
  if (intercepted && plain) return false;
  return loss < kMaxRankLoss;
}

Nanos webTime(const measurements& t) {
  const Nanos m = median(t);
  if (m < 0 || t.edge < 0) return -1;
  return m + kWebRoundTrips * t.edge;
}

}  // namespace tovarix
