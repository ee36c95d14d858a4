#pragma once
// The numbers every report derives from a target's samples, and the rule
// that says which targets take part in a ranking.
#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "roster/target.h"

namespace tovarix {

/// Linear interpolation between the closest ranks; -1 for no samples.
/// The samples are not changed.
Nanos quantile(const std::vector<Nanos>& samples, double q);
/// The same over samples already sorted, which it does not copy.
Nanos quantileSorted(const std::vector<Nanos>& sorted, double q);

inline Nanos median(const measurements& t) { return quantile(t.cached, 0.5); }
inline Nanos p90(const measurements& t) { return quantile(t.cached, 0.9); }
inline Nanos uncachedMed(const measurements& t) { return quantile(t.uncached, 0.5); }

/// The resolver's own share of a median: the median less the network's
/// round trip, never below 0; -1 when either is unknown.
Nanos resolverShare(Nanos median, Nanos netRtt);
/// lost / sent, 0 when nothing was sent.
double lossOf(std::int64_t sent, std::int64_t lost);
/// A median in ms raised by three times the loss; -1 without a median.
double scoreOf(Nanos median, double loss);
/// Whether a target with these figures may take part in a ranking: up, has
/// a median, loss below one half, and not plain DNS on an intercepted network.
bool rankableBy(bool up, Nanos median, double loss, bool plain, bool intercepted);

/// The same rules over a target's own samples.
inline Nanos resolverTime(const measurements& t) { return resolverShare(median(t), t.netRtt); }
inline double loss(const measurements& t) { return lossOf(t.sent, t.lost); }
inline double score(const measurements& t) { return scoreOf(median(t), loss(t)); }
/// The time to a web page's first byte as a model: the cached median plus
/// three round trips to the web server the answers name (TCP, TLS 1.3, the
/// request); -1 when either is unknown.
Nanos webTime(const measurements& t);

}  // namespace tovarix
