#include "bench/stats.h"

#include <algorithm>

namespace tovarix {

namespace {

// Before a page's first byte: the TCP handshake, TLS 1.3's and the request.
constexpr Nanos kWebRoundTrips = 3;

}  // namespace

Nanos quantile(const std::vector<Nanos>& samples, double q) {
  if (samples.empty()) return -1;
  std::vector<Nanos> s = samples;
  std::sort(s.begin(), s.end());
  const auto n = s.size();
  const double pos = q * static_cast<double>(n - 1);
  const auto i = static_cast<std::size_t>(pos);
  if (i + 1 < n) {
    const double t = (pos - static_cast<double>(i)) * static_cast<double>(s[i + 1] - s[i]);
    return s[i] + static_cast<Nanos>(t);
  }
  return s[i];
}

Nanos resolverTime(const target& t) {
  const Nanos m = median(t);
  if (m < 0 || t.netRtt < 0) return -1;
  return std::max<Nanos>(0, m - t.netRtt);
}

double loss(const target& t) {
  if (t.sent == 0) return 0;
  return static_cast<double>(t.lost) / static_cast<double>(t.sent);
}

double score(const target& t) {
  const Nanos m = median(t);
  if (m < 0) return -1;
  return (static_cast<double>(m) / 1e6) * (1 + 3 * loss(t));
}

Nanos webTime(const target& t) {
  const Nanos m = median(t);
  if (m < 0 || t.edge < 0) return -1;
  return m + kWebRoundTrips * t.edge;
}

}  // namespace tovarix
