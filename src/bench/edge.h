#pragma once
// Where the answers send you: the network's round trip from here to the
// server each resolver's answer names for CDN-mapped names, which a browser
// pays about three times (TCP, TLS 1.3, the request) before the first byte.
#include <cstdint>
#include <vector>

#include "bench/query_log.h"
#include "core/clock.h"
#include "core/context.h"
#include "roster/list.h"
#include "roster/target.h"

namespace tovarix {

/// Connects made to one address: the smallest of them is its figure.
inline constexpr int kEdgeConnects = 3;
/// Addresses connected to at once.
inline constexpr std::int64_t kEdgeParallel = 32;

/// Asks the list's edge names and its baseline through t's own client (AAAA
/// when v6, else A) and fills t.edgeHops, one per name in list order, and
/// t.edgeBase with the first address of each answer: blocked, notPublic or
/// noAnswer at once, the rest error until measureEdges connects to them.
/// After a question that timed out the rest are not asked (noAnswer).
/// Records the queries in log when there is one; they count in neither
/// sent nor lost.
void askEdges(const Context& ctx, const list& l, target& t, bool v6, Nanos timeout, queryLog* log = nullptr);

/// Connects once per run to every distinct address the targets' hops are to
/// be connected to, all addresses at once (at most kEdgeParallel): up to
/// kEdgeConnects TCP connects to the edge port, each closed at once with
/// nothing sent, none after one that timed out. Then writes each hop's rtt,
/// state and err and each target's edge, the median over its measured
/// hops. Each connect is recorded in log, under the first target given its
/// address. Cancelling ctx ends every connect at once.
void measureEdges(const Context& ctx, const std::vector<target*>& targets, Nanos timeout, queryLog* log = nullptr);

}  // namespace tovarix
