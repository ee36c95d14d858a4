#pragma once
// The rules of the discovery race, as pure functions over samples: the
// interval for a median, the cut after screening, and the judge between
// rounds. No I/O; the engine (discover.cc) sends the queries.
//
// A lost reply is a sample of kLost: infinitely slow. A resolver's "median"
// is the median of its reply times with losses counted that way, so a
// resolver that loses more than half its queries has an infinite median.
//
// ---- The cut: what it assumes and what it risks -------------------------
// Screening gives every candidate s samples (s = 2: the popular name asked
// twice; the random name's time is an uncached lookup and not compared). Let M be the K-th best sample median among all
// candidates. A candidate is kept when at least one of its samples is at
// most 3 x M; it is cut when all s are above.
//
// Assumption: fewer than 1 in 20 replies of any resolver take more than 3x
// that resolver's own median (a lost reply counts as above), and replies
// are independent.
//
// Arithmetic. Take a true top-K member i with median m_i; then m_i is at
// most the true K-th best median m_K.
//  1. If i is cut, its sample median is above 3M > M, so i is not among
//     the K best sample medians: M is then fixed by the other candidates
//     alone and does not depend on i's samples.
//  2. When M >= m_i, each sample of i exceeds 3M >= 3 m_i with chance
//     < 1/20, so all s do with chance < (1/20)^s: 1/400 for s = 2,
//     1/8000 for s = 3. Over the K top members (union bound) the chance
//     of cutting any of them is < K (1/20)^s: K = 10, s = 2 gives < 2.5 %;
//     s = 3 gives < 0.125 %.
//  3. M can lie below m_i: M is the K-th smallest of thousands of noisy
//     sample medians, and a candidate slower than i with a lucky fast
//     sample pulls it down. For M < m_i at least one candidate j with
//     m_j >= m_i (only K - 1 are truly faster than i) must show a sample
//     median below its own median. Then the cut is at 3M < 3 m_i and the
//     bound of step 2 holds only for the smaller factor 3M / m_i. If no
//     reply of any resolver comes faster than m / r (its network floor),
//     M >= m_K / r >= m_i / r, and step 2's bound holds whenever fewer
//     than 1 in 20 replies exceed (3 / r) x median: with replies never
//     faster than two thirds of the median (r = 1.5), the assumption is
//     needed at 2x the median instead of 3x.
//  4. Candidates that break the assumption (heavy tails: more than 1 in 20
//     replies above 3x the median) are the ones at risk; the 3x factor is
//     the knob that trades screening work against that risk.
// The cut's risk adds to the race's delta below.
//
// ---- The race: intervals and the confidence split ------------------------
// Each contender's median gets a distribution-free interval from its order
// statistics (binomial tails, each side <= delta' / 2). The interval at n
// samples depends only on those n samples, so over a whole race every
// contender has at most maxSamples intervals that can fail. A wrong drop
// or a wrong "equivalent" stop needs at least one of them to fail:
//  - a true top-K member i is dropped only when K contenders have upper
//    ends below i's lower end; if every interval holds, those K are all
//    strictly faster than i, so i was not in the top K. One of the K can
//    be any contender, so the upper ends of all contenders matter, not
//    only the K top ones;
//  - the equivalent stop uses the lower ends of all contenders and the
//    upper ends of the picks.
// Union bound over N contenders x maxSamples sample counts x 2 sides:
//     delta' = delta / (N x maxSamples)      (intervalDelta)
// When the judge is asked only at some sample counts (looks), only those
// intervals are ever used, and the union runs over them: delta / (N x looks).
// keeps the chance that any interval ever fails at or below delta. This is
// independent of how the engine groups samples into rounds, and costs only
// log2 of N x maxSamples: about log2(2 / delta') samples before anyone can
// be dropped (19 for N = 300, maxSamples = 40, delta = 0.05).
//
// ---- When the race stops --------------------------------------------------
//  - separated: K or fewer contenders remain; with chance >= 1 - delta they
//    are the true top K (ties at the K-th place: any K of the tied ones);
//  - equivalent: every pick's upper end is within epsRel x L + epsAbs of L,
//    L being the K-th smallest lower end of the remaining contenders. L is
//    at most the true K-th best median when intervals hold (order
//    statistics are monotone, and dropped contenders are slower), so with
//    chance >= 1 - delta every pick's true median is at most
//    (1 + epsRel) x (true K-th best) + epsAbs: "equivalent within 10 % +
//    0.5 ms". This ends near-ties at the K-th place that would never
//    separate;
//  - capped: every remaining contender has maxSamples samples: "not yet
//    separated"; the picks are the best K by point median.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/clock.h"

namespace tovarix {

/// The sample value of a lost reply: slower than any answer.
inline constexpr Nanos kLost = std::numeric_limits<Nanos>::max();

/// A median and its confidence interval; lo = 0 or hi = kLost when the
/// samples are too few for a finite bound on that side.
struct medianInterval {
  Nanos lo = 0;
  Nanos median = kLost;
  Nanos hi = kLost;
};

/// Point median of samples (lost = kLost) with the exact order-statistic
/// interval at level 1 - delta: X(l) <= median <= X(n+1-l), l the largest
/// with P(Binomial(n, 1/2) <= l - 1) <= delta / 2. Empty: {0, kLost, kLost}.
medianInterval medianCI(std::vector<Nanos> samples, double delta);

/// The top-th best of the candidates' sample medians (lost = kLost); kLost
/// when fewer than top candidates have samples.
Nanos kthBestMedian(const std::vector<std::vector<Nanos>>& samples, int top);

/// The screening cut: true for every candidate with at least one sample at
/// most factor x the top-th best sample median. A sample is the time of a
/// usable answer; a REFUSED, SERVFAIL or rewritten reply is kLost, or a
/// fast refuser would set the bar. A candidate whose samples are all lost
/// is never kept. When fewer than top candidates have a finite sample
/// median, every candidate with an answer is kept.
std::vector<bool> cutKeep(const std::vector<std::vector<Nanos>>& samples, int top, double factor = 3.0);

/// The race's settings.
struct raceRule {
  int top = 10;                 // K: how many to find
  double delta = 0.05;          // chance that any interval of the race fails
  int maxSamples = 40;          // per contender; then stop, not separated
  int looks = 0;                // rounds the judge is asked at; 0: after every sample
  double cutFactor = 3.0;       // screening cut, see above
  Nanos epsAbs = 500'000;       // equivalence: 0.5 ms ...
  double epsRel = 0.10;         // ... plus 10 % of the K-th best
};

/// The level each interval is computed at: delta / (contenders x looks),
/// looks being maxSamples when the judge is asked after every round.
double intervalDelta(const raceRule& rule, std::size_t contenders);

/// The judge's word after a round.
struct raceVerdict {
  std::vector<std::size_t> drop;  // contenders dropped this round
  std::vector<std::size_t> best;  // the best K remaining, by point median
  bool stop = false;
  bool separated = false;         // stopped: the best K are told apart
  bool equivalent = false;        // stopped: near-tie within epsRel/epsAbs
};

/// Judges a round. samples[i] are every sample of contender i so far (the
/// race's entrants keep their indices for the whole race); alive[i] is
/// false for those dropped earlier. A contender is dropped when at least
/// top others still alive have an upper end strictly below its lower end.
/// Stops when separated, equivalent, or every live contender has
/// maxSamples samples (neither flag set).
raceVerdict judgeRound(const std::vector<std::vector<Nanos>>& samples, const std::vector<bool>& alive,
                       const raceRule& rule);

}  // namespace tovarix
