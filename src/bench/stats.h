#pragma once
// The numbers every report derives from a target's samples.
#include <vector>

#include "core/clock.h"
#include "roster/target.h"

namespace tovarix {

/// Linear interpolation between the closest ranks; -1 for no samples.
/// The samples are not changed.
Nanos quantile(const std::vector<Nanos>& samples, double q);

inline Nanos median(const target& t) { return quantile(t.cached, 0.5); }
inline Nanos p90(const target& t) { return quantile(t.cached, 0.9); }
inline Nanos uncachedMed(const target& t) { return quantile(t.uncached, 0.5); }
/// The resolver's own share of the cached median: the median less the
/// network's round trip, never below 0; -1 when either is unknown.
Nanos resolverTime(const target& t);
/// lost / sent, 0 when nothing was sent.
double loss(const target& t);
/// Median in ms raised by three times the loss; -1 without cached samples.
double score(const target& t);
/// The time to a web page's first byte as a model: the cached median plus
/// three round trips to the web server the answers name (TCP, TLS 1.3, the
/// request); -1 when either is unknown.
Nanos webTime(const target& t);

}  // namespace tovarix
